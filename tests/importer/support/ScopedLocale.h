#pragma once
// The user's locale of a test: LC_ALL names it for the scope and the
// platform's user locale is made again from it; the previous one comes back
// afterwards.  Locales other than C are generated with localedef into a
// temporary folder that LOCPATH names, so no installed locale is needed.

#include <string>

class ScopedLocale
{
public:
    ScopedLocale();
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    void UseC();
    // Generates `name` (such as "de_DE.UTF-8") and makes it the user's
    // locale; false when it cannot be generated, with the reason in `why`.
    bool Use(const std::string& name, std::string* why);

    // Whether localedef is there to generate locales at all.
    static bool CanGenerate();

private:
    void SetLcAll(const std::string& value);

    std::string m_dir;
    bool m_hadLcAll = false;
    std::string m_lcAll;
    bool m_hadLocPath = false;
    std::string m_locPath;
};
