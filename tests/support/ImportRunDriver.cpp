// One automatic import with removal of the sources, run as a process of its
// own so that the crash test can kill it at any moment.  Arguments: the card
// folder, the destination root and the dated folder's name.  The machine
// (mount table, sysfs, application data) comes from the environment.
#include "importer/engine/VfDCFImportConfig.h"
#include "importer/engine/VfDCFImportTaskManager.h"
#include "platform/paths/XpPath.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    VfDCFImportConfig config;
    config.SetSourceFolder(XpPathFromNative(argv[1]));
    config.SetDestDir(XpPathFromNative(argv[2]));
    config.SetSubfolderName(XpPathFromNative(argv[3]));
    config.SetAutomaticImport(true);
    config.SetRemoveAfterImport(true);
    config.SetDifferantialImport(true);
    config.SetImportNonDCFFiles(false);
    config.SetLaunchBrowser(false);
    VfDCFImportTaskManager manager;
    if (manager.Prepare(&config, nullptr) != XP_OK)
        return 2;
    if (manager.CountTasks() == 0)
        return 3;
    return manager.Run() == XP_OK ? 0 : 1;
}
