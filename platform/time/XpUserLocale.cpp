#include "platform/time/XpUserLocale.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::atomic<locale_t> g_locale{nullptr};
std::mutex g_reloadMutex;
// Replaced locales stay alive: a thread may still be formatting with one.
std::vector<locale_t>* g_retired = new std::vector<locale_t>();

locale_t MakeFromEnvironment()
{
    if (locale_t all = newlocale(LC_ALL_MASK, "", nullptr))
        return all;
    // An uninstalled LANG makes the whole request fail; the time texts alone
    // may still be available.
    if (locale_t c = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
        if (locale_t time = newlocale(LC_TIME_MASK, "", c))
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
