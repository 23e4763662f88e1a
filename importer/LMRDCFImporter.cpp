// The camera-media importer.  Process-wide state is set here, before any
// thread starts; the application class runs one mode and the program ends.
#include <clocale>

#include "importer/ui/NkImporterWinApp.h"
#include "importer/ui/UiMessageBox.h"
#include "importer/ui/UiTermination.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpSystem.h"
#include "platform/system/XpTerminationSignals.h"

int main(int argc, char** argv)
{
    // Every thread inherits the mask, so only the watcher takes the
    // termination signals: a program ended where it stands would leave a run
    // half done.  One sent before the watcher starts waits for it.
    const bool blocked = XpSucceeded(XpTerminationSignals::Block());
    XpEnvironment::Snapshot();
    std::setlocale(LC_ALL, "");
    ApplyProcessDefaults();
    XpTerminationSignalWatcher watcher;
    // A run that does not answer them is ended by them after a grace.
    // Without a watcher they end the program as the system's defaults do.
    // Unblocking the mask just set cannot fail; if it did, IsPending still
    // sees a signal at each step.
    if (blocked && XpFailed(watcher.Start([](int) { UiTermination::Request(); }, UiTermination::Grace())))
        XpIgnoreResult(XpTerminationSignals::Unblock());
    UiMessageBoxService::ReadEnvironmentHook();
    NkImporterWinApp application(argc, argv);
    return application.Run();
}
