// One automatic import with removal of the sources, run as a process of its
// own so that the crash test can kill it at any moment.  Arguments: the card
// folder, the destination root and the dated folder's name, and optionally
// how the copies are made durable ("whole": one flush of the file system per
// batch, "per-file": one flush per file; else as the file system allows).
// The machine (mount table, sysfs, application data) comes from the
// environment.
#include "importer/engine/VfDCFImportConfig.h"
#include "importer/engine/VfDCFImportTaskManager.h"
#include "platform/paths/XpPath.h"

#include <cstring>
#include <optional>

namespace {

class Manager : public VfDCFImportTaskManager
{
public:
    explicit Manager(std::optional<XpDurability> durability) : m_durability(durability) {}

protected:
    XpDurability ChooseDurability(XpDurability found) override { return m_durability.value_or(found); }

private:
    std::optional<XpDurability> m_durability;
};

std::optional<XpDurability> DurabilityOf(const char* name)
{
    if (std::strcmp(name, "whole") == 0)
        return XpDurability::WholeFileSystem;
    if (std::strcmp(name, "per-file") == 0)
        return XpDurability::PerFile;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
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
    Manager manager(argc == 5 ? DurabilityOf(argv[4]) : std::nullopt);
    if (manager.Prepare(&config, nullptr) != XP_OK)
        return 2;
    if (manager.CountTasks() == 0)
        return 3;
    return manager.Run() == XP_OK ? 0 : 1;
}
