/*
 * Keeps one atomic counter, relaxed throughout, so a reading orders no other memory between
 * threads.
 */
#include "platform/system/XpProgress.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_steps{0};

} // namespace

namespace XpProgress {

void Step() noexcept
{
    g_steps.fetch_add(1, std::memory_order_relaxed);
}

uint64_t Steps() noexcept
{
    return g_steps.load(std::memory_order_relaxed);
}

} // namespace XpProgress
