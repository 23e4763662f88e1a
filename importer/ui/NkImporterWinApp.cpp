#include "importer/ui/NkImporterWinApp.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/ui/DlgImportConfig.h"
#include "importer/ui/DlgImportDest.h"
#include "importer/ui/DlgModalProgress.h"
#include "importer/ui/NkImporterWinDlg.h"
#include "importer/ui/NkiImportProgressDlg.h"
#include "importer/ui/NkiApplication.h"
#include "importer/ui/UiApplication.h"
#include "importer/ui/UiMessageBox.h"
#include "importer/ui/UiTermination.h"
#include "importer/ui/UiText.h"

#include "platform/paths/XpPath.h"
#include "platform/volumes/XpVolume.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QWidget>
#include <QWindow>

NkImporterWinApp::NkImporterWinApp(int argc, char** argv) : m_argc(argc), m_argv(argv)
{
}

NkImporterWinApp::~NkImporterWinApp()
{
    UiTermination::Detach();
}

int NkImporterWinApp::Run()
{
    InitInstance();
    return ExitInstance();
}

bool NkImporterWinApp::IsMutexFree(const wchar_t* name, std::unique_ptr<XpNamedObject>* handle)
{
    return VfAppMutexChecker::IsMutexFree(name, handle);
}

QApplication& NkImporterWinApp::Ui()
{
    // A test that drives the dialogs in its own process has made one.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        UiTermination::Attach(existing);
        return *existing;
    }
    m_ui = UiCreateApplication(m_argc > 0 ? m_argv[0] : "LMRDCFImporter");
    UiTermination::Attach(m_ui.get());
    // The program's picture is every window's icon.
    QGuiApplication::setWindowIcon(
        QIcon(UiDisplayText(XfLanguageResources::IconPath(GetProgramDirectory()))));
    return *m_ui;
}

void NkImporterWinApp::AttachToParentWindow(QWidget* dialog) const
{
    // The owner is a window id of the X server; elsewhere it has no meaning.
    if (!dialog || m_commandLine.parentWindow == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QWindow* owner = QWindow::fromWinId(static_cast<WId>(m_commandLine.parentWindow));
    if (!owner)
        return;
    // The stand-in for the other program's window goes with the dialog it
    // owns (the object's parent, not a window parent, which would embed it).
    owner->QObject::setParent(dialog);
    dialog->winId();
    if (dialog->windowHandle())
        dialog->windowHandle()->setTransientParent(owner);
}

bool NkImporterWinApp::InitInstance()
{
    m_commandLine.ParseCommandLine(m_argc, m_argv);
    if (!m_commandLine.score) {
        if (!IsMutexFree(kViewerMutexName, &m_viewerMutex)) {
            Ui();
            UiMessageBox(nullptr, XF_IDS_VIEWER_RUNNING, UI_MB_OK);
            return false;
        }
        if (!IsMutexFree(kViewerApplicationMutexName, &m_viewerApplicationMutex)) {
            Ui();
            UiMessageBox(nullptr, XF_IDS_VIEWER_APPLICATION_RUNNING, UI_MB_OK);
            return false;
        }
    }

    NkiApplication* application = NkiApplication::CreateApplication();
    if (application->IsFirstInstance()) {
        VfDCFImportConfig config;
        // Settings that cannot be loaded leave the defaults.
        XpIgnoreResult(config.Load());
        if (m_commandLine.config) {
            RunConfigMode(m_commandLine, config);
        } else if (m_commandLine.score) {
            m_exitCodeOverride = GetVolumeImportScore(m_commandLine.volumePath);
        } else if (m_commandLine.destdir) {
            RunDestDirMode(m_commandLine, config);
        } else {
            VfContentAnalyzingEventWrapper analyzing;
            RunImportMode(m_commandLine, config);
        }
    }
    NkiApplication::DestroyApplication();
    m_viewerMutex.reset();
    m_viewerApplicationMutex.reset();
    return false;
}

int NkImporterWinApp::ExitInstance()
{
    return m_exitCodeOverride != -1 ? m_exitCodeOverride : 0;
}

int NkImporterWinApp::RunConfigMode(const _NkiCommandLineInfo&, VfDCFImportConfig& config)
{
    Ui();
    DlgImportConfig dialog;
    AttachToParentWindow(&dialog);
    dialog.SetSettings(&config);
    // A request to end makes the answer Cancel, whenever it came.
    if (dialog.DoModal() == UI_IDOK && !UiTermination::IsRequested())
        // Settings that cannot be stored stay in force for this run.
        XpIgnoreResult(config.Save());
    return 0;
}

int NkImporterWinApp::RunDestDirMode(const _NkiCommandLineInfo&, VfDCFImportConfig& config)
{
    Ui();
    DlgImportDest dialog;
    AttachToParentWindow(&dialog);
    dialog.SetSettings(&config);
    int answer = dialog.DoModal();
    if (UiTermination::IsRequested())
        answer = UI_IDCANCEL;
    if (answer == UI_IDOK || answer == UI_IDCANCEL)
        m_exitCodeOverride = answer;
    if (answer == UI_IDOK)
        // Settings that cannot be stored stay in force for this run.
        XpIgnoreResult(config.Save());
    return 0;
}

int NkImporterWinApp::RunImportMode(const _NkiCommandLineInfo& commandLine, VfDCFImportConfig& config)
{
    const bool automatic = config.GetAutomaticImport() && !commandLine.volumePath.IsEmpty();
    Ui();
    NkImporterWinDlg mainDialog;
    AttachToParentWindow(&mainDialog);
    if (!commandLine.volumePath.IsEmpty()) {
        mainDialog.SetPreferredVolume(commandLine.volumePath);
        config.SetSourceFolder(commandLine.volumePath);
    }
    config.SetImportNonDCFFiles(true);
    for (MediaTypeCode code : VfDCFImportConfig::GetImportFileTypes())
        config.AddFileType(code);
    if (!commandLine.importArgument.IsEmpty()) {
        config.SetContentListPath(commandLine.importArgument);
        config.SetLaunchBrowser(false);
    } else {
        config.SetLaunchBrowser(true);
    }
    mainDialog.SetSettings(&config);
    if (!automatic && mainDialog.DoModal() != UI_IDOK)
        return 0;
    // Asked to end before the run began: as if the dialog had been closed.
    if (UiTermination::IsRequested())
        return 0;

    // Settings that cannot be stored stay in force for this run.
    XpIgnoreResult(config.Save());
    config.SetAutomaticImport(automatic);
    VfDCFImportTaskManager& tasks = NkiApplication::GetApplication()->GetTaskManager();
    {
        // The stop is marked first, on the signal's thread; the progress
        // dialog's Cancel then runs as a window of the run, and last the
        // manager is told the run must end.  Once the run has ended, only
        // its windows' teardown is left: a forced end exits with 0.
        const UiTermination::RunScope scope([&tasks] { tasks.MarkStop(); }, [&tasks] { tasks.RequestStop(); },
                                            [&tasks] { return tasks.HasEnded(); });
        if (automatic)
            RunAutomaticImport(config, tasks);
        else
            RunInteractiveImport(config, tasks);
    }
    // A run asked to end is not completed, whatever its last step did.
    if (tasks.IsCompleted() && !UiTermination::IsRequested())
        ShowImportResult(config);
    return 0;
}

void NkImporterWinApp::RunInteractiveImport(VfDCFImportConfig& config, VfDCFImportTaskManager& tasks)
{
    DlgModalProgress progress;
    AttachToParentWindow(&progress);
    progress.SetTitle(config.GetDestinationFolder());
    progress.SetTaskManager(&tasks);
    if (XpFailed(tasks.Prepare(&config, progress.GetView())))
        return;
    // Asked to end while the card was read: no copy is begun.
    if (UiTermination::IsRequested())
        return;
    if (XpFailed(tasks.Start())) {
        if (!UiTermination::IsRequested())
            UiMessageBoxOwnedBy(m_commandLine.parentWindow, XF_IDS_NOTHING_TO_IMPORT, UI_MB_ICONINFORMATION);
        return;
    }
    progress.DoModal();
}

void NkImporterWinApp::RunAutomaticImport(VfDCFImportConfig& config, VfDCFImportTaskManager& tasks)
{
    // An automatic run has no owner: it may start without anyone at the
    // program that asked for it.
    NkiImportProgressDlg progress;
    progress.SetTitle(config.GetDestinationFolder());
    progress.SetTaskManager(&tasks);
    if (XpFailed(tasks.Prepare(&config, progress.GetView())))
        return;
    // Asked to end while the card was read: no copy is begun.
    if (!UiTermination::IsRequested() && XpSucceeded(tasks.Start()))
        progress.DoModal();
}

uint32_t ImportResultMessage(const NkiImportOutcome& outcome, XpString* text)
{
    const bool noIdentifier = outcome.differential && outcome.volumeId.IsEmpty();
    uint32_t id = XF_IDS_RESULT_FAILED;
    switch (outcome.result) {
    case XP_OK:
        if (noIdentifier)
            id = outcome.protectedFiles ? XF_IDS_RESULT_NO_VOLUME_ID_PROTECTED : XF_IDS_RESULT_NO_VOLUME_ID;
        else if (outcome.removeSources && outcome.protectedFiles)
            id = XF_IDS_RESULT_PROTECTED_KEPT;
        else
            id = 0;
        break;
    case XP_E_DELETE:
        id = noIdentifier ? XF_IDS_RESULT_NO_VOLUME_ID_PROTECTED : XF_IDS_RESULT_DELETE_FAILED;
        break;
    case XP_E_DISK_FULL:
        id = XF_IDS_RESULT_DISK_FULL;
        break;
    case XP_E_OPEN_WRITE:
        // A destination file that could not be written rolled the run back:
        // the failure text, not the missing-identifier warning.
        id = XF_IDS_RESULT_FAILED;
        break;
    default:
        if (!IsVolumeReady(outcome.sourceRoot, true)) {
            id = XF_IDS_VOLUME_NOT_READY;
        } else if (!outcome.destinationWasFolder) {
            *text = XfLanguageResources::Application().FormatString(
                XF_IDS_DESTINATION_UNUSABLE, nullptr, outcome.destinationFolder);
            return XF_IDS_DESTINATION_UNUSABLE;
        }
        break;
    }
    *text = id == 0 ? XpString() : XfLoadString(id);
    return id;
}

int NkImporterWinApp::ShowImportResult(VfDCFImportConfig& config)
{
    // The identifier and the root are those recorded at preparation: a card
    // pulled since would resolve to the mount below it.
    const VfDCFImportTaskManager& tasks = NkiApplication::GetApplication()->GetTaskManager();
    NkiImportOutcome outcome;
    outcome.result = tasks.GetResult();
    outcome.differential = config.GetDifferantialImport();
    outcome.removeSources = config.GetRemoveAfterImport();
    outcome.protectedFiles = tasks.HasProtectedFiles();
    outcome.volumeId = tasks.GetSourceVolumeId();
    outcome.sourceRoot = tasks.GetSourceRoot();
    // The run's own folder: a run that found its dated folder taken by
    // another live run moved to the next free name.
    outcome.destinationFolder = tasks.GetDestinationFolder();
    outcome.destinationWasFolder = tasks.DestinationWasFolder();
    XpString text;
    const uint32_t id = ImportResultMessage(outcome, &text);
    if (id == 0 || text.IsEmpty())
        return 0;
    Ui();
    UiMessageBoxOwnedBy(m_commandLine.parentWindow, id, text,
                        UI_MB_SETFOREGROUND | UI_MB_TASKMODAL | UI_MB_ICONWARNING);
    return 0;
}
