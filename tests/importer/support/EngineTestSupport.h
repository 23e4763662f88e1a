#pragma once
// What the engine's tests share: a machine with a removable FAT card
// (serial 1A2B3C4D) in a USB reader, a user of the test's own, the suite's
// registry naming a browser folder of the fixture's own with the stub
// browser in it, and a receiver that records every notification of a run
// and answers its prompts.

#include "importer/engine/VfDCFImportConfig.h"
#include "importer/engine/VfDCFImportTask.h"
#include "importer/engine/VfDCFImportTaskManager.h"
#include "importer/framework/XfApplication.h"
#include "importer/framework/XfNotification.h"
#include "importer/support/ScopedSuiteRegistry.h"
#include "importer/support/ScopedUserFolders.h"
#include "importer/support/StubBrowser.h"
#include "platform/ini/XpIniElement.h"
#include "platform/paths/XpPath.h"
#include "platform/support/FakeVolumes.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace engine_test {

namespace fs = std::filesystem;

inline XpString Wide(const std::string& path)
{
    return XpPathFromNative(path);
}

inline std::string Narrow(const XpString& path)
{
    return XpNativePath(path);
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Bytes that differ per name, so that a copy is recognised by content.
inline std::string Payload(const std::string& name, size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 2166136261u;
    for (char c : name)
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The clock that spaces the tasks' percent notifications, for a scope.
class ScopedProgressClock
{
public:
    explicit ScopedProgressClock(VfDCFImportTask::ProgressClock clock) { VfDCFImportTask::SetProgressClock(clock); }
    ~ScopedProgressClock() { VfDCFImportTask::SetProgressClock(nullptr); }
    ScopedProgressClock(const ScopedProgressClock&) = delete;
    ScopedProgressClock& operator=(const ScopedProgressClock&) = delete;
};

// Moves one spacing at each reading: every report after a copy's first is
// posted.
inline int64_t SteppingClock()
{
    static std::atomic<int64_t> ticks{0};
    return ticks += 100;
}

// Stands still: a copy posts no percent.
inline int64_t StoppedClock()
{
    return 0;
}

struct Seen
{
    int kind;
    int id;
    bool prompt;
    std::string path; // of a VfDCFImportedTnFile
};

class Recorder : public IXfNotificationObserver
{
public:
    using Hook = std::function<void(const XpSharedPtr<XfNotification>&)>;

    void OnNotify(XpSharedPtr<XfNotification> notification) override
    {
        Seen seen{notification->GetKind(), notification->GetId(), notification->IsPrompt(), {}};
        if (auto* file = dynamic_cast<VfDCFImportedTnFile*>(notification->GetData().Get()))
            seen.path = XpNativePath(*file);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(seen);
        }
        if (hook)
            hook(notification);
        // A negative reply leaves the prompt unanswered.
        if (notification->IsPrompt() && reply >= 0) {
            EXPECT_EQ(XP_OK, notification->SetReply(reply));
        }
        if (notification->GetId() == VfIdImportFinished)
            m_finished.release();
    }

    bool WaitFinished() { return m_finished.try_acquire_for(std::chrono::seconds(120)); }

    std::vector<Seen> SeenSoFar()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    int Count(int kind, int id)
    {
        const std::vector<Seen> seen = SeenSoFar();
        return static_cast<int>(std::count_if(
            seen.begin(), seen.end(), [&](const Seen& s) { return s.kind == kind && s.id == id; }));
    }

    int reply = 1;
    Hook hook;

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::counting_semaphore<16> m_finished{0};
};

class EngineMachine
{
public:
    EngineMachine()
    {
        const std::string usb = machine.AddDevice("pci0000:00/0000:00:14.0/usb1/1-1", "usb");
        const std::string lun = machine.AddDevice(usb + "/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
        machine.AddPartition(machine.AddDisk(lun, "sdz", true, 8, 0), "sdz1", 1, 8, 1);
        card = machine.MakeFolder("media/CARD");
        MountCard("vfat", "rw,lumaroo.serial=1A2B3C4D,lumaroo.fat=32");
        destRoot = machine.MakeFolder("dst");
        browserDir = machine.Dir() + "/suite/Browser";
        registry = std::make_unique<ScopedSuiteRegistry>(machine.Dir() + "/suite", browserDir);
        browser = std::make_unique<ScopedStubBrowser>(browserDir);
    }

    void MountCard(const std::string& type, const std::string& options)
    {
        machine.RemoveMount(card);
        machine.AddMount(card, type, "/dev/sdz1", options, 8, 1);
        machine.Commit();
    }

    std::string CardPath(const std::string& relative) const { return card + "/" + relative; }
    void Put(const std::string& relative, const std::string& bytes) const
    {
        FakeVolumes::WriteFile(CardPath(relative), bytes);
    }
    void Put(const std::string& relative, size_t size = 100) const { Put(relative, Payload(relative, size)); }

    std::string Dated() const { return destRoot + "/2026-12-18"; }

    // An interactive run of every kind the start-up takes, differential, the
    // browser started with the run's own list.
    std::unique_ptr<VfDCFImportConfig> Config() const
    {
        auto config = std::make_unique<VfDCFImportConfig>();
        config->SetSourceFolder(Wide(card));
        config->SetDestDir(Wide(destRoot));
        config->SetSubfolderName(Wide("2026-12-18"));
        config->SetDifferantialImport(true);
        config->SetRemoveAfterImport(false);
        config->SetAutomaticImport(false);
        config->SetImportNonDCFFiles(true);
        config->SetFileTypes(VfDCFImportConfig::GetImportFileTypes());
        config->SetLaunchBrowser(true);
        return config;
    }

    std::string HistoryPath() const { return Narrow(VfDCFImportHistory(Wide("1a2b3c4d")).GetFilePath()); }

    // A card of `photos` (at most 9) photos of 1000 bytes, with no dated
    // folder and no history: each row of a table starts from it.
    void StartOver(int photos) const
    {
        std::filesystem::remove_all(card + "/DCIM");
        std::filesystem::remove_all(Dated());
        std::filesystem::remove(HistoryPath());
        for (int i = 1; i <= photos; ++i)
            Put("DCIM/100ABCDE/DSC0000" + std::to_string(i) + ".JPG", 1000);
    }

    // The browser starts by itself: wait for its record.
    std::vector<StubBrowserStart> BrowserStarts(size_t expected) const
    {
        for (int i = 0; i < 1000; ++i) {
            std::vector<StubBrowserStart> starts = browser->Starts();
            if (starts.size() >= expected)
                return starts;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return browser->Starts();
    }

    FakeVolumes machine;
    ScopedUserFolders user;
    std::string card;
    std::string destRoot;
    std::string browserDir;
    std::unique_ptr<ScopedSuiteRegistry> registry;
    std::unique_ptr<ScopedStubBrowser> browser;
};

// The paths of every object of a content list, in order.
inline std::vector<std::vector<std::string>> ListedObjects(const std::string& listPath, std::string* importDir)
{
    std::vector<std::vector<std::string>> objects;
    XpIniDict* dict = XpIniDict::Create();
    if (XpSucceeded(dict->Load(Wide(listPath).GetString()))) {
        if (XpIniElement* dir = dict->GetElement(XpString(L"ImportDirPath"))) {
            XpString text;
            EXPECT_EQ(XP_OK, dir->GetString(&text));
            *importDir = Narrow(text);
        }
        XpIniElement* array = dict->GetElement(XpString(L"ImportedDCFObjects"));
        for (int i = 0; array && i < array->GetCount(); ++i) {
            std::vector<std::string> files;
            XpIniElement* list = array->GetAt(i)->GetElement(XpString(L"Files"));
            for (int j = 0; list && j < list->GetCount(); ++j) {
                XpString path;
                EXPECT_EQ(XP_OK, list->GetAt(j)->GetString(&path));
                files.push_back(Narrow(path));
            }
            objects.push_back(files);
        }
    }
    XpIniDict::Release(dict);
    return objects;
}

// The content lists below `root`: the files of every folder named
// ImportData, at any depth.
inline std::vector<std::string> ContentListsBelow(const std::string& root)
{
    std::vector<std::string> lists;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.is_regular_file(ec) && entry.path().parent_path().filename() == "ImportData")
            lists.push_back(entry.path().string());
    }
    return lists;
}

// The objects of all of `lists`.
inline size_t ListedObjectCount(const std::vector<std::string>& lists)
{
    size_t count = 0;
    for (const std::string& list : lists) {
        std::string importDir;
        count += ListedObjects(list, &importDir).size();
    }
    return count;
}

} // namespace engine_test
