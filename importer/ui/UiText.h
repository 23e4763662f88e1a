#pragma once
// Texts and paths between the system's strings and Qt.  A path stays an
// XpString (bytes that are not UTF-8 survive in it, see XpUtf.h); Qt only
// ever gets its display form, and nothing shown is turned back into a path,
// except a folder picked in the folder browser.

#include "platform/text/XpString.h"

#include <QString>

#include <cstdint>
#include <string_view>

// The display form: every character as it is, the stand-ins for bytes that
// are not UTF-8 (and anything else that is not a character) as U+FFFD.
QString UiDisplayText(const XpString& text);
QString UiDisplayText(const wchar_t* text);

// The path of a folder that Qt names (QFileSystemModel), through
// QFile::encodeName.  False when the name does not survive that conversion
// (the encoded bytes name nothing that exists, as for a name whose bytes are
// not UTF-8): such a folder is shown but cannot be chosen.
bool UiPathFromQt(const QString& shown, XpString* path);

// What the user typed, as the system's string: one unit a code point.
XpString UiTextFromQt(const QString& typed);

// The running importer's numbered text and the text of one control of a
// dialog template (keyed by the control's object name), for display.
QString UiStringText(uint32_t id);
QString UiDialogText(uint32_t templateId, std::string_view control);
