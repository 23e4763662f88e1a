/*
 * Sends each message box request through one replaceable service and returns the button as a UI_ID
 * value. The UiMessageBox functions ask Current() for a box, which is a test's replacement, the
 * scripted box set up by the environment, or the Qt box, in that order. The choice is made under
 * the service's lock, but Show runs after the lock is released. Whoever replaces a box must
 * therefore keep the old one alive until calls on it have returned.
 */
#include "importer/ui/UiMessageBox.h"

#include "importer/framework/XfLanguageResources.h"
#include "importer/ui/UiText.h"
#include "platform/files/XpScopedFd.h"
#include "platform/system/XpEnvironment.h"
#include "platform/text/XpUtf.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// The low four bits choose the buttons and the next four the icon: 0x34 splits into 0x4, Yes/No,
// and 0x30, the warning icon.
constexpr uint32_t kButtonsMask = 0xF;
constexpr uint32_t kIconMask = 0xF0;

std::string Utf8(const XpString& text)
{
    return XpWideToUtf8(text.View());
}

// True only if the whole text is one number that fits 32 bits: "12x", "-1" and an empty text fail.
// `value` counts only when the answer is true.
bool ParseNumber(std::string_view text, int base, uint32_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

class QtMessageBox final : public IUiMessageBox
{
public:
    int Show(QWidget* parent, uint64_t ownerWindow, uint32_t, const XpString& text, uint32_t flags) override
    {
        QMessageBox box(parent);
        // The owner is a window id of the X server; elsewhere it has no meaning.
        std::unique_ptr<QWindow> owner;
        if (!parent && ownerWindow != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
            owner.reset(QWindow::fromWinId(static_cast<WId>(ownerWindow)));
            // Asking for the id forces the native window to be created; before that windowHandle()
            // may be null and there would be nothing to attach to the owner.
            box.winId();
            if (owner && box.windowHandle())
                box.windowHandle()->setTransientParent(owner.get());
        }
        box.setWindowTitle(UiDisplayText(XfLoadString(XF_IDS_APPLICATION_TITLE)));
        box.setText(UiDisplayText(text));
        // Keeps Qt from reading markup into a message that happens to contain angle brackets, such
        // as one with a file name in it.
        box.setTextFormat(Qt::PlainText);
        box.setIcon(IconOf(flags));
        switch (flags & kButtonsMask) {
        case UI_MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case UI_MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case UI_MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        // A button value not listed above gets a plain OK box.
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        }
        if (!parent || (flags & UI_MB_TASKMODAL))
            box.setWindowModality(Qt::ApplicationModal);
        // The box has to be visible before it can be raised and activated; exec() then runs the
        // event loop on the box already shown.
        if (flags & UI_MB_SETFOREGROUND) {
            box.show();
            box.raise();
            box.activateWindow();
        }
        return AnswerOf(box.exec(), flags);
    }

private:
    static QMessageBox::Icon IconOf(uint32_t flags)
    {
        switch (flags & kIconMask) {
        case UI_MB_ICONERROR:
            return QMessageBox::Critical;
        case UI_MB_ICONQUESTION:
            return QMessageBox::Question;
        case UI_MB_ICONWARNING:
            return QMessageBox::Warning;
        case UI_MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
        }
    }

    // exec() returns Qt's own button value, which is translated here so that callers see only
    // UI_ID values.
    static int AnswerOf(int button, uint32_t flags)
    {
        switch (button) {
        case QMessageBox::Ok:
            return UI_IDOK;
        case QMessageBox::Yes:
            return UI_IDYES;
        case QMessageBox::No:
            return UI_IDNO;
        case QMessageBox::Cancel:
            return UI_IDCANCEL;
        default:
            // Closed by the window manager: as Escape would answer.
            return (flags & kButtonsMask) == UI_MB_YESNO ? UI_IDNO
                   : (flags & kButtonsMask) == UI_MB_OK  ? UI_IDOK
                                                         : UI_IDCANCEL;
        }
    }
};

// State behind the service, guarded by `lock`. `hookRead` tells "not looked yet" from "looked, and
// no log was set", since `hook` is null in both cases. `replacement` is borrowed, `hook` is owned.
struct Service
{
    std::mutex lock;
    IUiMessageBox* replacement = nullptr;
    std::unique_ptr<UiScriptedMessageBox> hook;
    bool hookRead = false;
    QtMessageBox qt;
};

Service& TheService()
{
    // Built at the first call, so it does not depend on the order in which static objects are
    // initialised.
    static Service service;
    return service;
}

// The caller holds the service's lock. Reading again destroys the former hook and its recorded
// messages, so a reference obtained earlier from Current() must no longer be used.
void ReadHookLocked(Service& service)
{
    service.hookRead = true;
    service.hook.reset();
    const std::optional<std::string> log = XpEnvironment::Get("LUMAROO_MESSAGE_LOG");
    // The log path alone switches the hook on; answers without it have no effect.
    if (!log || log->empty())
        return;
    service.hook = std::make_unique<UiScriptedMessageBox>(
        XpEnvironment::Get("LUMAROO_MESSAGE_ANSWERS").value_or(std::string()), *log);
}

} // namespace

int UiDefaultAnswer(uint32_t flags)
{
    const uint32_t buttons = flags & kButtonsMask;
    return buttons == UI_MB_YESNO || buttons == UI_MB_YESNOCANCEL ? UI_IDYES : UI_IDOK;
}

// Splits the list at commas and each pair at its first equals sign. "142=2,0x95=6,bad" stores 2
// for 142 and 6 for 149, and skips the last part. If an id comes twice, the later answer wins.
UiScriptedMessageBox::UiScriptedMessageBox(const std::string& answers, const std::string& logPath)
    : m_logPath(logPath)
{
    std::string_view rest(answers);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        // Without another comma the rest is used up, which ends the loop; otherwise the comma is
        // dropped along with the pair.
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view id = pair.substr(0, equals);
        // Only the id may be hexadecimal; the answer is read as decimal.
        int base = 10;
        if (id.starts_with("0x") || id.starts_with("0X")) {
            id.remove_prefix(2);
            base = 16;
        }
        uint32_t number = 0;
        uint32_t answer = 0;
        if (ParseNumber(id, base, number) && ParseNumber(pair.substr(equals + 1), 10, answer))
            m_answers[number] = static_cast<int>(answer);
    }
}

int UiScriptedMessageBox::Show(QWidget*, uint64_t ownerWindow, uint32_t stringId, const XpString& text,
                               uint32_t flags)
{
    const auto it = m_answers.find(stringId);
    const int answer = it == m_answers.end() ? UiDefaultAnswer(flags) : it->second;
    const std::string utf8 = Utf8(text);
    m_messages.push_back({stringId, utf8, flags, answer, ownerWindow});
    if (!m_logPath.empty()) {
        // The text is escaped so that each message stays on one line, with tabs between its three
        // fields.
        const std::string line =
            std::to_string(stringId) + "\t" + std::to_string(answer) + "\t" + XfEscapeLanguageText(utf8) + "\n";
        // The log is how a test sees the program; a message it cannot record
        // is still answered, as a shown box would be.
        XpIgnoreResult(XpAppendToFile(m_logPath, line));
    }
    return answer;
}

namespace UiMessageBoxService {

IUiMessageBox& Current()
{
    Service& service = TheService();
    const std::lock_guard lock(service.lock);
    if (service.replacement)
        return *service.replacement;
    // Read at most once from here, even when it yields no hook.
    if (!service.hookRead)
        ReadHookLocked(service);
    if (service.hook)
        return *service.hook;
    return service.qt;
}

void ReadEnvironmentHook()
{
    Service& service = TheService();
    const std::lock_guard lock(service.lock);
    ReadHookLocked(service);
}

// Takes no ownership. Handing the former box back lets nested scopes restore each other in reverse
// order.
IUiMessageBox* SetForTests(IUiMessageBox* box)
{
    Service& service = TheService();
    const std::lock_guard lock(service.lock);
    IUiMessageBox* previous = service.replacement;
    service.replacement = box;
    return previous;
}

} // namespace UiMessageBoxService

int UiMessageBox(QWidget* parent, uint32_t stringId, const XpString& text, uint32_t flags)
{
    return UiMessageBoxService::Current().Show(parent, 0, stringId, text, flags);
}

int UiMessageBoxOwnedBy(uint64_t ownerWindow, uint32_t stringId, const XpString& text, uint32_t flags)
{
    return UiMessageBoxService::Current().Show(nullptr, ownerWindow, stringId, text, flags);
}

int UiMessageBoxOwnedBy(uint64_t ownerWindow, uint32_t stringId, uint32_t flags)
{
    // The text is loaded by the same id that is reported, so a scripted box records matching
    // values.
    return UiMessageBoxOwnedBy(ownerWindow, stringId, XfLoadString(stringId), flags);
}

int UiMessageBox(QWidget* parent, uint32_t stringId, uint32_t flags)
{
    return UiMessageBox(parent, stringId, XfLoadString(stringId), flags);
}

// Keeps the order and the repeats, so a message shown twice appears twice.
std::vector<uint32_t> UiScriptedMessageBox::MessageIds() const
{
    std::vector<uint32_t> ids;
    for (const Message& message : m_messages)
        ids.push_back(message.stringId);
    return ids;
}
