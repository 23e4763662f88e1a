#pragma once
// Notifications that ask the user something: the texts and message-box style
// of the question, and an answer remembered under a check name so that the
// question need not be asked again.

#include "importer/framework/XfNotification.h"
#include "platform/text/XpString.h"

class XfNotificationWithPrompt : public XfNotification
{
public:
    // Message-box style bits, as the user interface reads them.
    static constexpr int kStyleOkCancel = 0x0001;
    static constexpr int kStyleSystemModal = 0x1000;
    // The modality and miscellaneous groups, which SetStyle keeps.
    static constexpr int kStyleKeptBits = 0xF000;

    int GetStyle() const { return m_style; }
    // Keeps the current bits 0xF000 and takes every other bit from `flags`;
    // returns `flags`.
    int SetStyle(int flags);

    const XpString& GetTitle() const { return m_title; }
    const XpString& GetMessage() const { return m_message; }
    const XpString& GetDetails() const { return m_details; }
    const XpString& GetCheckName() const { return m_checkName; }
    void SetTitle(const XpString& title) { m_title = title; }
    void SetMessage(const XpString& message) { m_message = message; }
    void SetDetails(const XpString& details) { m_details = details; }
    void SetCheckName(const XpString& checkName) { m_checkName = checkName; }

    // The remembered answer under the application's "CheckFlags" key; false
    // without a check name or key.
    bool IsCheckSet() const;
    // Nothing without a check name or key.
    void SetCheck(bool check);

protected:
    // A prompt, never a broadcast; the title is the application's name.
    XfNotificationWithPrompt(const XpSharedPtr<XfDocument>& target, const XpSharedPtr<XfObject>& sender, int id,
                             const XpSharedPtr<XfObject>& data);

    int m_style = kStyleOkCancel;

private:
    XpString m_title;
    XpString m_message;
    XpString m_details;
    XpString m_checkName;
};

// Kind 1: an OK/Cancel question, system-modal.
class XfNotificationInformation : public XfNotificationWithPrompt
{
public:
    XfNotificationInformation(const XpSharedPtr<XfDocument>& target, const XpSharedPtr<XfObject>& sender, int id,
                              const XpSharedPtr<XfObject>& data);
    int GetKind() const override { return XfNotificationKindInformation; }
};
