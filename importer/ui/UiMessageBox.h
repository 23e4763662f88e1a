#pragma once
// The one way the importer shows a message.  Every message names the string
// resource its text came from, so a test can tell the messages apart: tests
// replace the service in process (UiScopedMessageBox), and tests of the whole
// program set LUMAROO_MESSAGE_LOG=<file> (and LUMAROO_MESSAGE_ANSWERS=id=answer,...)
// so that nothing is shown: each message appends `<id>\t<answer>\t<text>`
// (the text with the language files' escapes) to the file and is answered
// from the list, else with IDOK (IDYES for a Yes/No box).

#include "platform/text/XpString.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QWidget;

// The box's buttons and icon, in the values of the system's callers.
enum : uint32_t {
    UI_MB_OK = 0x0,
    UI_MB_OKCANCEL = 0x1,
    UI_MB_YESNOCANCEL = 0x3,
    UI_MB_YESNO = 0x4,
    UI_MB_ICONERROR = 0x10,
    UI_MB_ICONQUESTION = 0x20,
    UI_MB_ICONWARNING = 0x30,
    UI_MB_ICONINFORMATION = 0x40,
    UI_MB_TASKMODAL = 0x2000,
    UI_MB_SETFOREGROUND = 0x10000,
};

// The answers.
enum : int {
    UI_IDOK = 1,
    UI_IDCANCEL = 2,
    UI_IDYES = 6,
    UI_IDNO = 7,
};

class IUiMessageBox
{
public:
    virtual ~IUiMessageBox() = default;
    // Shows `text` (which came from string `stringId`) and answers the
    // button chosen.  A box without a parent widget may belong to a window
    // of another program, `ownerWindow` (an X11 window id; 0 for none).
    // User-interface thread.
    virtual int Show(QWidget* parent, uint64_t ownerWindow, uint32_t stringId, const XpString& text,
                     uint32_t flags) = 0;
};

// Shows the numbered text as it stands.
int UiMessageBox(QWidget* parent, uint32_t stringId, uint32_t flags);
// Shows `text`, made from string `stringId` (a format filled in).
int UiMessageBox(QWidget* parent, uint32_t stringId, const XpString& text, uint32_t flags);

// Shows `text` as a transient of another program's window (0: of none).
int UiMessageBoxOwnedBy(uint64_t ownerWindow, uint32_t stringId, const XpString& text, uint32_t flags);
int UiMessageBoxOwnedBy(uint64_t ownerWindow, uint32_t stringId, uint32_t flags);

// The answer a box gives when nobody chooses: IDYES for Yes/No boxes, else IDOK.
int UiDefaultAnswer(uint32_t flags);

// A box that shows nothing: it records every message and answers from a
// table, else with UiDefaultAnswer.  With a log path it also appends each
// message to that file as one line.
class UiScriptedMessageBox final : public IUiMessageBox
{
public:
    struct Message
    {
        uint32_t stringId;
        std::string text; // UTF-8
        uint32_t flags;
        int answer;
        uint64_t ownerWindow;
    };

    UiScriptedMessageBox() = default;
    // `answers` in the LUMAROO_MESSAGE_ANSWERS form "142=2,149=6"; pairs that
    // do not parse are left out.
    UiScriptedMessageBox(const std::string& answers, const std::string& logPath);

    void SetAnswer(uint32_t stringId, int answer) { m_answers[stringId] = answer; }
    int Show(QWidget* parent, uint64_t ownerWindow, uint32_t stringId, const XpString& text,
             uint32_t flags) override;
    const std::vector<Message>& Messages() const { return m_messages; }
    // The string ids of the messages shown so far, in order.
    std::vector<uint32_t> MessageIds() const;

private:
    std::map<uint32_t, int> m_answers;
    std::string m_logPath;
    std::vector<Message> m_messages;
};

// The service: the replacement a test installed, else the environment hook,
// else QMessageBox with the application title (string 0xE000) as caption.
namespace UiMessageBoxService {

IUiMessageBox& Current();
// Reads LUMAROO_MESSAGE_LOG and LUMAROO_MESSAGE_ANSWERS from the environment
// snapshot.  The program calls it once at start; the first message does it
// otherwise.  Tests that change the variables call it again.
void ReadEnvironmentHook();
// Installs `box` (null: none) and answers the one it replaced.
IUiMessageBox* SetForTests(IUiMessageBox* box);

} // namespace UiMessageBoxService

// Installs a scripted box for the scope.
class UiScopedMessageBox
{
public:
    UiScopedMessageBox() : m_previous(UiMessageBoxService::SetForTests(&m_box)) {}
    ~UiScopedMessageBox() { UiMessageBoxService::SetForTests(m_previous); }
    UiScopedMessageBox(const UiScopedMessageBox&) = delete;
    UiScopedMessageBox& operator=(const UiScopedMessageBox&) = delete;

    UiScriptedMessageBox& Box() { return m_box; }
    const std::vector<UiScriptedMessageBox::Message>& Messages() const { return m_box.Messages(); }

private:
    UiScriptedMessageBox m_box;
    IUiMessageBox* m_previous;
};
