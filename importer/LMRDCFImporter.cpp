// The camera-media importer.  Process-wide state is set here, before any
// thread starts; the application class runs one mode and the program ends.
#include <clocale>

#include "importer/ui/NkImporterWinApp.h"
#include "importer/ui/UiMessageBox.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpSystem.h"

int main(int argc, char** argv)
{
    XpEnvironment::Snapshot();
    std::setlocale(LC_ALL, "");
    ApplyProcessDefaults();
    UiMessageBoxService::ReadEnvironmentHook();
    NkImporterWinApp application(argc, argv);
    return application.Run();
}
