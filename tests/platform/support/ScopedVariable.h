#pragma once
// A variable of the environment set while the object lives, what was there
// put back afterwards; the libraries' snapshot of the environment follows.

#include "platform/system/XpEnvironment.h"

#include <cstdlib>
#include <optional>
#include <string>

class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
        XpEnvironment::RefreshForTests();
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
        XpEnvironment::RefreshForTests();
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};
