// The camera-media importer.  Process-wide state is set here, before any
// thread starts; the modes are run by the application object.
#include <clocale>

#include "importer/ui/UiMessageBox.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpSystem.h"

int main(int, char**)
{
    XpEnvironment::Snapshot();
    UiMessageBoxService::ReadEnvironmentHook();
    std::setlocale(LC_ALL, "");
    ApplyProcessDefaults();
    return 0;
}
