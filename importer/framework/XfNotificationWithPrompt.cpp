/*
 * Builds notifications that are always prompts and keeps a remembered yes-or-no choice in the
 * registry. IsCheckSet and SetCheck each open the key, use the check name as the value name and
 * destroy the key again. A value that was never written reads as false.
 */
#include "importer/framework/XfNotificationWithPrompt.h"

#include "importer/framework/XfApplication.h"
#include "importer/framework/XfStringsManager.h"
#include "platform/registry/XpRegistry.h"

namespace {

const wchar_t* const kCheckFlagsKey = L"CheckFlags";

} // namespace

XfNotificationWithPrompt::XfNotificationWithPrompt(const XpSharedPtr<XfDocument>& target,
                                                   const XpSharedPtr<XfObject>& sender, int id,
                                                   const XpSharedPtr<XfObject>& data)
    : XfNotification(target, sender, id, data, true, false), m_title(XfGetString(L"Strings/ApplicationName"))
{
}

int XfNotificationWithPrompt::SetStyle(int flags)
{
    // With a style of 0x1001, flags 0x2004 give 0x1004: the 0x1000 stays and the 0x2000 is
    // dropped. The result is the argument, not the stored style.
    m_style = (m_style & kStyleKeptBits) | (flags & ~kStyleKeptBits);
    return flags;
}

bool XfNotificationWithPrompt::IsCheckSet() const
{
    if (m_checkName.IsEmpty())
        return false;
    XpRegistry* key = XfOpenAppSubKeyForRead(kCheckFlagsKey);
    if (!key)
        return false;
    const bool check = key->ReadBool(m_checkName, false);
    XpRegistry::Destroy(key);
    return check;
}

void XfNotificationWithPrompt::SetCheck(bool check)
{
    if (m_checkName.IsEmpty())
        return;
    XpRegistry* key = XfOpenAppSubKeyForWrite(kCheckFlagsKey);
    if (!key)
        return;
    // A choice that cannot be stored is asked again next time.
    XpIgnoreResult(key->WriteBool(m_checkName, check));
    XpRegistry::Destroy(key);
}

XfNotificationInformation::XfNotificationInformation(const XpSharedPtr<XfDocument>& target,
                                                     const XpSharedPtr<XfObject>& sender, int id,
                                                     const XpSharedPtr<XfObject>& data)
    : XfNotificationWithPrompt(target, sender, id, data)
{
    // Assigned directly, because SetStyle would ignore the system-modal bit: from the initial
    // 0x0001 it would leave 0x0001.
    m_style = kStyleOkCancel | kStyleSystemModal;
}
