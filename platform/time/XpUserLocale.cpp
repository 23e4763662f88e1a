#include "platform/time/XpUserLocale.h"

#include "platform/system/XpEnvironment.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

std::atomic<locale_t> g_locale{nullptr};
std::mutex g_reloadMutex;
// Replaced locales stay alive: a thread may still be formatting with one.
std::vector<locale_t>* g_retired = new std::vector<locale_t>();

struct Category
{
    int mask;
    const char* name;
};

constexpr Category kCategories[] = {
    {LC_CTYPE_MASK, "LC_CTYPE"},
    {LC_NUMERIC_MASK, "LC_NUMERIC"},
    {LC_TIME_MASK, "LC_TIME"},
    {LC_COLLATE_MASK, "LC_COLLATE"},
    {LC_MONETARY_MASK, "LC_MONETARY"},
    {LC_MESSAGES_MASK, "LC_MESSAGES"},
    {LC_PAPER_MASK, "LC_PAPER"},
    {LC_NAME_MASK, "LC_NAME"},
    {LC_ADDRESS_MASK, "LC_ADDRESS"},
    {LC_TELEPHONE_MASK, "LC_TELEPHONE"},
    {LC_MEASUREMENT_MASK, "LC_MEASUREMENT"},
    {LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
};

// The locale the environment gives one category, found as setlocale(.., "")
// finds it, but in the environment snapshot: glibc's own look-up calls getenv.
std::string LocaleNameFor(const char* category)
{
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const std::optional<std::string> value = XpEnvironment::Get(name);
        if (value && !value->empty())
            return *value;
    }
    return "C";
}

locale_t ComposeFromEnvironment()
{
    locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    for (const Category& category : kCategories) {
        if (!locale)
            return nullptr;
        locale_t next = newlocale(category.mask, LocaleNameFor(category.name).c_str(), locale);
        if (!next)
            freelocale(locale);
        locale = next;
    }
    return locale;
}

locale_t MakeFromEnvironment()
{
    if (locale_t all = ComposeFromEnvironment())
        return all;
    // An uninstalled LANG makes the whole request fail; the time texts alone
    // may still be available.
    if (locale_t c = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
        if (locale_t time = newlocale(LC_TIME_MASK, LocaleNameFor("LC_TIME").c_str(), c))
            return time;
        return c;
    }
    return newlocale(LC_ALL_MASK, "C", nullptr);
}

} // namespace

locale_t XpUserLocale()
{
    if (locale_t current = g_locale.load(std::memory_order_acquire))
        return current;
    std::lock_guard<std::mutex> lock(g_reloadMutex);
    if (locale_t current = g_locale.load(std::memory_order_acquire))
        return current;
    locale_t made = MakeFromEnvironment();
    g_locale.store(made, std::memory_order_release);
    return made;
}

void XpReloadUserLocale()
{
    std::lock_guard<std::mutex> lock(g_reloadMutex);
    if (locale_t previous = g_locale.exchange(MakeFromEnvironment(), std::memory_order_acq_rel))
        g_retired->push_back(previous);
}
