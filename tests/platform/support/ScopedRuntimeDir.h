#pragma once
// A runtime folder of the test's own for named objects: XDG_RUNTIME_DIR
// points at it while the object lives, and it is removed afterwards.

#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class ScopedRuntimeDir
{
public:
    ScopedRuntimeDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "xp-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no runtime folder under " << std::filesystem::temp_directory_path();
            return;
        }
        m_path = pattern;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
        XpEnvironment::RefreshForTests();
    }
    ~ScopedRuntimeDir()
    {
        if (m_path.empty())
            return;
        ::unsetenv("XDG_RUNTIME_DIR");
        XpEnvironment::RefreshForTests();
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
