/*
 * Serves environment variables from a filtered map instead of the live environment. Snapshot and
 * Get fill the map when there is none yet, while RefreshForTests replaces its contents on each
 * call. All three hold g_mutex from start to end, so filling and lookup cannot overlap.
 */
#include "platform/system/XpEnvironment.h"

#include <map>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace XpEnvironment {

namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

std::mutex g_mutex;
Variables* g_variables = nullptr; // guarded by g_mutex; never freed, read at exit

bool IsKept(std::string_view name)
{
    for (const std::string_view exact : {"HOME", "TMPDIR", "LANG", "LANGUAGE"}) {
        if (name == exact)
            return true;
    }
    for (const std::string_view prefix : {"XDG_", "LUMAROO_", "LC_"}) {
        if (name.starts_with(prefix))
            return true;
    }
    return false;
}

Variables ReadEnvironment()
{
    Variables variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // The split is at the first '=', so "LC_X=a=b" gives the name LC_X and the value "a=b".
        // For a name listed twice, emplace keeps the earlier entry.
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = text.substr(0, equals);
        if (IsKept(name))
            variables.emplace(std::string(name), std::string(text.substr(equals + 1)));
    }
    return variables;
}

// Takes the copy; the caller holds g_mutex.
void TakeLocked()
{
    Variables fresh = ReadEnvironment();
    if (g_variables)
        *g_variables = std::move(fresh);
    else
        g_variables = new Variables(std::move(fresh));
}

} // namespace

void Snapshot()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_variables)
        TakeLocked();
}

std::optional<std::string> Get(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_variables)
        TakeLocked();
    const auto found = g_variables->find(std::string_view(name));
    if (found == g_variables->end())
        return std::nullopt;
    // Returns a copy made under the lock, so a later refresh cannot change what the caller holds.
    return found->second;
}

void RefreshForTests()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    TakeLocked();
}

} // namespace XpEnvironment
