/*
 * Checks that XpEnvironment answers from a stored copy of the process environment and not from the
 * environment itself. The tests change variables with setenv or unsetenv, take a new copy with
 * RefreshForTests and compare what Get then answers. Guards put the real variables back at the end
 * of a test, since the environment belongs to the whole process and later tests would otherwise
 * read the probe values.
 */
#include "platform/system/XpEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Leaves the variable as it was, and the snapshot with it.
class ScopedVariable
{
public:
    // Keeps the pointer and not a copy of the name, so the text must outlive the guard; the tests
    // pass string literals.
    explicit ScopedVariable(const char* name) : m_name(name)
    {
        if (const char* value = std::getenv(name)) {
            m_had = true;
            m_value = value;
        }
    }
    ~ScopedVariable()
    {
        if (m_had)
            ::setenv(m_name, m_value.c_str(), 1);
        else
            ::unsetenv(m_name);
        XpEnvironment::RefreshForTests();
    }

private:
    const char* m_name;
    // Tells a variable that was set but empty from one that was unset; m_value is empty in both
    // cases.
    bool m_had = false;
    std::string m_value;
};

TEST(XpEnvironment, ChangesAreSeenOnlyAfterARefresh)
{
    ScopedVariable guard("LUMAROO_ENV_TEST");
    ::setenv("LUMAROO_ENV_TEST", "first", 1);
    XpEnvironment::RefreshForTests();
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), "first");

    ::setenv("LUMAROO_ENV_TEST", "second", 1);
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), "first");
    // A program's own Snapshot call after the first one takes nothing new.
    XpEnvironment::Snapshot();
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), "first");
    XpEnvironment::RefreshForTests();
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), "second");

    ::unsetenv("LUMAROO_ENV_TEST");
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), "second");
    XpEnvironment::RefreshForTests();
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), std::nullopt);

    ::setenv("LUMAROO_ENV_TEST", "", 1);
    XpEnvironment::RefreshForTests();
    EXPECT_EQ(XpEnvironment::Get("LUMAROO_ENV_TEST"), "") << "set but empty is not unset";
}

TEST(XpEnvironment, HoldsOnlyTheVariablesTheSystemReads)
{
    const struct
    {
        const char* name;
        bool kept;
    } cases[] = {
        {"HOME", true},
        {"TMPDIR", true},
        {"LANG", true},
        {"LANGUAGE", true},
        {"LC_ALL", true},
        {"LC_TIME", true},
        {"XDG_RUNTIME_DIR", true},
        {"XDG_CONFIG_HOME", true},
        {"LUMAROO_MOUNTINFO", true},
        {"LUMAROOX", false},
        {"XDG", false},
        {"HOMEX", false},
        {"MPTEST_LOG", false},
        {"PATH", false},
    };
    std::vector<ScopedVariable> guards;
    // Without the reserve a growing vector would copy the guards and destroy the old ones, and
    // each destructor would put its variable back while the test still needs the probe value.
    guards.reserve(std::size(cases));
    for (const auto& c : cases) {
        guards.emplace_back(c.name);
        ::setenv(c.name, "/probe", 1);
    }
    XpEnvironment::RefreshForTests();
    for (const auto& c : cases) {
        if (c.kept)
            EXPECT_EQ(XpEnvironment::Get(c.name), "/probe") << c.name;
        else
            EXPECT_EQ(XpEnvironment::Get(c.name), std::nullopt) << c.name;
    }
}

TEST(XpEnvironment, ReadersOnOtherThreadsSeeWholeValues)
{
    ScopedVariable guard("LUMAROO_ENV_TEST");
    ::setenv("LUMAROO_ENV_TEST", "a-value-long-enough-to-live-on-the-heap", 1);
    XpEnvironment::RefreshForTests();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The variable keeps one value throughout, so any other answer, an empty optional
                // included, counts as a reader disturbed by a refresh.
                if (XpEnvironment::Get("LUMAROO_ENV_TEST") != "a-value-long-enough-to-live-on-the-heap")
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        XpEnvironment::RefreshForTests();
    // Has to come before the joins: the readers loop until they see it.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
