#pragma once
// Conversions of doubles to integers truncate, as C++ does; a stretch of code
// that must round to nearest instead runs under an `XpFpuRoundingGuard` and
// converts through `XpFpuToInt`.  The floating-point environment itself is
// never changed: the C library's printing and parsing follow it.

class XpFpuRoundingGuard
{
public:
    XpFpuRoundingGuard();
    ~XpFpuRoundingGuard();

    XpFpuRoundingGuard(const XpFpuRoundingGuard&) = delete;
    XpFpuRoundingGuard& operator=(const XpFpuRoundingGuard&) = delete;

    // Whether a guard is active on the calling thread.
    static bool IsActive();
};

// `value` truncated toward zero, or rounded to nearest (ties to even) under a
// guard; INT_MIN for NaN and for values outside the range of int.
int XpFpuToInt(double value);
