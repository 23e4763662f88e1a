#pragma once
// Lets test failures show strings as text.

#include "platform/text/XpString.h"
#include "platform/text/XpUtf.h"

#include <ostream>

inline void PrintTo(const XpString& text, std::ostream* os)
{
    *os << '"' << XpWideToUtf8(text.View()) << '"';
}
