#pragma once
// The user's locale for the texts that follow it (dates, times, weekday and
// month names).  It is made once from the environment snapshot (LC_ALL,
// LC_TIME, LANG) and used explicitly, so no thread has to change its own locale.

#include <locale.h>

// The locale made from the environment; the C locale when the environment
// names one that is not installed.  Never null.
locale_t XpUserLocale();

// Makes the locale again from the environment snapshot (tests refresh the
// snapshot first).  Locales handed out
// before stay usable: a thread may still be formatting with one.
void XpReloadUserLocale();
