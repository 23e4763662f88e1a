/*
 * Converts doubles to int under a per-thread nesting count: a guard raises it for its lifetime,
 * and the conversion rounds while it is above zero and truncates otherwise.
 */
#include "platform/thread/XpFpuRoundingGuard.h"

#include <climits>
#include <cmath>

namespace {

thread_local int t_guardDepth = 0;

// Ties to even, whatever rounding mode the environment is in.
double RoundToNearest(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction > 0.5)
        return below + 1;
    if (fraction < 0.5)
        return below;
    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

} // namespace

XpFpuRoundingGuard::XpFpuRoundingGuard()
{
    ++t_guardDepth;
}

XpFpuRoundingGuard::~XpFpuRoundingGuard()
{
    --t_guardDepth;
}

bool XpFpuRoundingGuard::IsActive()
{
    return t_guardDepth > 0;
}

int XpFpuToInt(double value)
{
    const double converted =
        XpFpuRoundingGuard::IsActive() ? RoundToNearest(value) : std::trunc(value);
    // NaN fails both comparisons, so the negation sends it here before the cast.
    if (!(converted >= static_cast<double>(INT_MIN) && converted <= static_cast<double>(INT_MAX)))
        return INT_MIN;
    return static_cast<int>(converted);
}
