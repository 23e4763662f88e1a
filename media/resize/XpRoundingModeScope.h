#pragma once
// Sets the floating-point rounding direction for one stretch of code and
// restores the previous one.  The results of the cubic resize steps and of
// the Lanczos weight tables depend on the direction of every operation, not
// only on the final conversion, so they run under truncation; the colour
// tables are built under rounding to nearest.

#include <cfenv>

class XpRoundingModeScope
{
public:
    explicit XpRoundingModeScope(int mode) : m_saved(std::fegetround()) { std::fesetround(mode); }
    ~XpRoundingModeScope() { std::fesetround(m_saved); }
    XpRoundingModeScope(const XpRoundingModeScope&) = delete;
    XpRoundingModeScope& operator=(const XpRoundingModeScope&) = delete;

private:
    int m_saved;
};
