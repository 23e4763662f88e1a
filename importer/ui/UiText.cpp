/*
 * Converts text for display from the program's strings to Qt's, and typed text and picked folders
 * back again. Both loaders of resource text go through the same display conversion, while a path
 * must pass stricter tests before it is accepted.
 */
#include "importer/ui/UiText.h"

#include "importer/framework/XfLanguageResources.h"
#include "platform/paths/XpPath.h"

#include <QFile>

#include <string>

QString UiDisplayText(const wchar_t* text)
{
    std::u32string chars;
    for (; text && *text; ++text) {
        const auto c = static_cast<uint32_t>(*text);
        // Surrogate values and values above 0x10FFFF are not characters: 0xDC80 is shown as
        // U+FFFD, 0x41 stays "A". Null text gives an empty string.
        const bool character = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        chars.push_back(character ? char32_t(c) : U'\uFFFD');
    }
    return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size()));
}

QString UiDisplayText(const XpString& text)
{
    return UiDisplayText(text.GetString());
}

bool UiPathFromQt(const QString& shown, XpString* path)
{
    const QByteArray bytes = QFile::encodeName(shown);
    // Decoding the bytes again must give the same name, otherwise they would name something else.
    // The output is written only on success.
    if (bytes.isEmpty() || QFile::decodeName(bytes) != shown)
        return false;
    const XpString candidate = XpPathFromNative(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!PathExists(candidate, nullptr))
        return false;
    *path = candidate;
    return true;
}

XpString UiTextFromQt(const QString& typed)
{
    const std::wstring chars = typed.toStdWString();
    return XpString(chars.c_str(), static_cast<int32_t>(chars.size()));
}

QString UiStringText(uint32_t id)
{
    return UiDisplayText(XfLoadString(id));
}

QString UiDialogText(uint32_t templateId, std::string_view control)
{
    return UiDisplayText(XfLanguageResources::Application().GetDialogText(templateId, control));
}
