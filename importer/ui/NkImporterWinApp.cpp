#include "importer/ui/NkImporterWinApp.h"

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/ui/NkiApplication.h"
#include "importer/ui/UiApplication.h"
#include "importer/ui/UiMessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

NkImporterWinApp::NkImporterWinApp(int argc, char** argv) : m_argc(argc), m_argv(argv)
{
}

NkImporterWinApp::~NkImporterWinApp() = default;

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
    if (!m_ui)
        m_ui = UiCreateApplication(m_argc > 0 ? m_argv[0] : "LMRDCFImporter");
    return *m_ui;
}

void NkImporterWinApp::AttachToParentWindow(QWidget* dialog) const
{
    // The owner is a window id of the X server; elsewhere it has no meaning.
    if (!dialog || m_commandLine.parentWindow == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QWindow* owner = QWindow::fromWinId(static_cast<WId>(m_commandLine.parentWindow));
    dialog->winId();
    if (owner && dialog->windowHandle())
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
        config.Load();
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

int NkImporterWinApp::RunConfigMode(const _NkiCommandLineInfo&, VfDCFImportConfig&)
{
    return 0;
}

int NkImporterWinApp::RunDestDirMode(const _NkiCommandLineInfo&, VfDCFImportConfig&)
{
    return 0;
}

int NkImporterWinApp::RunImportMode(const _NkiCommandLineInfo&, VfDCFImportConfig&)
{
    return 0;
}

int NkImporterWinApp::ShowImportResult(VfDCFImportConfig&)
{
    return 0;
}
