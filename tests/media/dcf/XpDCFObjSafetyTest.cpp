// An object copy against a hostile card and a crashing machine: companions
// that lead off the card, kills in the middle of a copy, sources rewritten
// while read, objects with very many files.

#include "media/dcf/XpDCFObj.h"
#include "platform/support/FolderEntries.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpEnvironment.h"
#include "media/support/CardBuilder.h"
#include "platform/support/FakeVolumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Narrow(const XpString& text)
{
    return XpWideToUtf8(text.View());
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}


// The two ways a copy holds its names until they are given: claimed at the
// end by a rename that never replaces (where the file system can), or an
// empty reservation beside the temporary.
enum class Naming {
    Claimed,
    Reserved
};

const char* NamingText(Naming naming)
{
    return naming == Naming::Claimed ? "claimed" : "reserved";
}

// Chooses the way for a scope; the children a test forks inherit it.
class ScopedNaming
{
public:
    explicit ScopedNaming(Naming naming)
    {
        if (naming == Naming::Reserved)
            ::setenv("LUMAROO_RESERVE_NAMES", "1", 1);
        else
            ::unsetenv("LUMAROO_RESERVE_NAMES");
        XpEnvironment::RefreshForTests();
    }
    ~ScopedNaming()
    {
        ::unsetenv("LUMAROO_RESERVE_NAMES");
        XpEnvironment::RefreshForTests();
    }
    ScopedNaming(const ScopedNaming&) = delete;
    ScopedNaming& operator=(const ScopedNaming&) = delete;
};

// Runs `body` once for each way, under it.
template <class Body>
void ForEachNaming(Body body)
{
    for (const Naming naming : {Naming::Claimed, Naming::Reserved}) {
        SCOPED_TRACE(NamingText(naming));
        const ScopedNaming chosen(naming);
        body(naming);
    }
}

XpSharedPtr<XpDCFObj> ObjectOf(const CardBuilder& card, const std::vector<std::string>& files)
{
    XpSharedPtr<XpDCFObj> object(new XpDCFObj);
    for (const std::string& file : files)
        EXPECT_EQ(XP_OK, object->AddFilePath(card.Path(file).GetString()));
    return object;
}

std::vector<std::string> AddedCompanions(const XpSharedPtr<XpDCFObj>& object)
{
    std::vector<std::string> added;
    for (size_t i = 1; i < object->GetFileCount(); ++i)
        added.push_back(Narrow(object->GetFile(i)->GetPath()));
    return added;
}

// Copies the object and deletes its sources, as an import that removes
// them does.
void ImportAndRemove(const XpSharedPtr<XpDCFObj>& object, const XpString& destination)
{
    EXPECT_EQ(object->CopyTo(destination, nullptr), XP_OK);
    EXPECT_EQ(object->DeleteAll(), XP_OK);
}

TEST(DCFObjSafety, CompanionsOffTheCardAreNotTaken)
{
    struct Row
    {
        const char* what;
        const char* setup; // shell commands run in the card folder; $OUT is the outside folder
        std::vector<std::string> added;
    };
    const Row rows[] = {
        {"plain companions", "mkdir -p FXVEXA/MOMLV100 FXVEXA/IMCIF100 && echo m > FXVEXA/MOMLV100/DSC00001.MPG"
                             " && echo t > FXVEXA/IMCIF100/DSC00001.TIF",
         {"FXVEXA/MOMLV100/DSC00001.MPG", "FXVEXA/IMCIF100/DSC00001.TIF"}},
        {"companion folder linked elsewhere", "mkdir -p FXVEXA && ln -s \"$OUT/movies\" FXVEXA/MOMLV100", {}},
        {"maker root linked elsewhere", "ln -s \"$OUT/root\" FXVEXA", {}},
        {"companion linked to another file", "mkdir -p FXVEXA/IMCIF100 && ln -s \"$OUT/movies/DSC00001.MPG\""
                                             " FXVEXA/IMCIF100/DSC00001.TIF",
         {}},
        {"companion linked within the card", "mkdir -p FXVEXA/IMCIF100 && ln -s ../../DCIM/100ABCDE/DSC00001.JPG"
                                             " FXVEXA/IMCIF100/DSC00001.TIF",
         {}},
        {"companion is a pipe", "mkdir -p FXVEXA/MOMLV100 && mkfifo FXVEXA/MOMLV100/DSC00001.MPG", {}},
        {"companion is a folder", "mkdir -p FXVEXA/IMCIF100/DSC00001.TIF", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CardBuilder outside;
        outside.File("movies/DSC00001.MPG", "outside movie");
        outside.File("root/MOMLV100/DSC00001.MPG", "outside root");
        CardBuilder card;
        card.File("DCIM/100ABCDE/DSC00001.JPG", "picture");
        card.Folder("D");
        ASSERT_TRUE(CardBuilder::Run("cd '" + card.Dir() + "' && OUT='" + outside.Dir() + "' && " + row.setup));
        card.MountAsVolume();
        const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"DCIM/100ABCDE/DSC00001.JPG"});
        ASSERT_EQ(object->AddExtensionFiles(), XP_OK);
        std::vector<std::string> expected;
        for (const std::string& file : row.added)
            expected.push_back(card.Native(file));
        EXPECT_EQ(AddedCompanions(object), expected);

        ImportAndRemove(object, card.Path("D"));
        EXPECT_EQ(FolderEntries(card.Native("D")).size(), 1 + row.added.size());
        EXPECT_EQ(ReadAll(outside.Native("movies/DSC00001.MPG")), "outside movie");
        EXPECT_EQ(ReadAll(outside.Native("root/MOMLV100/DSC00001.MPG")), "outside root");
    }
}

struct MountedCompanions
{
    std::string card;
    std::string outside;
};

// A device and a folder of another mount put where the companions belong.
int DeviceAndMountedCompanions(void* p)
{
    const MountedCompanions& scene = *static_cast<MountedCompanions*>(p);
    const std::string movie = scene.card + "/FXVEXA/MOMLV100/DSC00001.MPG";
    const std::string tiffFolder = scene.card + "/FXVEXA/IMCIF100";
    if (::mount("/dev/zero", movie.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(scene.outside.c_str(), tiffFolder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return 100;
    XpSharedPtr<XpDCFObj> object(new XpDCFObj);
    EXPECT_EQ(XP_OK, object->AddFilePath(XpPathFromNative(scene.card + "/DCIM/100ABCDE/DSC00001.JPG").GetString()));
    EXPECT_EQ(XP_OK, object->AddExtensionFiles());
    int failures = 0;
    if (object->GetFileCount() != 1)
        failures |= 1;
    if (object->CopyTo(XpPathFromNative(scene.card + "/D"), nullptr) != XP_OK || object->DeleteAll() != XP_OK)
        failures |= 2;
    if (ReadAll(scene.outside + "/DSC00001.TIF") != "outside tiff")
        failures |= 4;
    if (FolderEntries(scene.card + "/D") != std::vector<std::string>{"DSC00001.JPG"})
        failures |= 8;
    return failures;
}

TEST(DCFObjSafety, DeviceOrOtherMountAsCompanionIsNotTaken)
{
    CardBuilder outside;
    outside.File("DSC00001.TIF", "outside tiff");
    CardBuilder card;
    card.File("DCIM/100ABCDE/DSC00001.JPG", "picture");
    card.File("FXVEXA/MOMLV100/DSC00001.MPG", "");
    card.Folder("FXVEXA/IMCIF100");
    card.Folder("D");
    card.MountAsVolume();
    MountedCompanions scene{card.Dir(), outside.Dir()};
    const int code = RunInPrivateMountNamespace(DeviceAndMountedCompanions, &scene);
    if (code < 0)
        GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(outside.Native("DSC00001.TIF")), "outside tiff");
}

// The files of one object: several blocks each, so a kill can land inside
// a file as well as between files.
const std::map<std::string, std::string>& KillSources()
{
    static const std::map<std::string, std::string> sources = [] {
        std::map<std::string, std::string> files;
        const char* names[] = {"DSC00001.JPG", "DSC00001.KPQ", "DSC00001.THM", "DSC00001.TIF",
                               "DSC00001.WAV", "LMR00001.MP4"};
        size_t size = 300 * 1024;
        for (const char* name : names) {
            std::string bytes(size, '\0');
            for (size_t i = 0; i < size; ++i)
                bytes[i] = char((i * 31 + size + name[5]) & 0xFF);
            files[name] = bytes;
            size += 170 * 1024;
        }
        return files;
    }();
    return sources;
}

// Every final name holds its source's bytes, or is an empty reservation
// whose marker is still there.
void ExpectNoPartialFile(const std::string& folder)
{
    const std::vector<std::string> entries = FolderEntries(folder);
    for (const std::string& name : entries) {
        std::string target;
        if (XpIsTemporaryName(name, &target))
            continue;
        const std::string bytes = ReadAll(folder + "/" + name);
        const auto source = KillSources().find(name.substr(0, 8) + name.substr(name.size() - 4));
        ASSERT_NE(source, KillSources().end()) << name;
        if (bytes == source->second)
            continue;
        EXPECT_TRUE(bytes.empty()) << name << " holds part of a file";
        const bool marked = std::any_of(entries.begin(), entries.end(), [&](const std::string& other) {
            std::string of;
            return XpIsTemporaryName(other, &of) && of == name;
        });
        EXPECT_TRUE(marked) << name << " is empty without its marker";
    }
}

pid_t StartCopy(const XpSharedPtr<XpDCFObj>& object, const std::string& destination)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(object->CopyTo(XpPathFromNative(destination), nullptr) == XP_OK ? 0 : 1);
    return pid;
}

// In memory where the machine has it: the test is about the order of the
// steps, and a disk's flushes would only make each of the runs slow.
std::string MemoryFolder()
{
    struct stat st
    {};
    return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

void KillCopiesAnywhere()
{
    CardBuilder card(MemoryFolder());
    std::vector<std::string> files;
    for (const auto& [name, bytes] : KillSources()) {
        card.File("S/" + name, bytes);
        files.push_back("S/" + name);
    }
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, files);

    // How long a whole copy takes here: the kills land anywhere inside it.
    card.Folder("timing");
    const auto start = std::chrono::steady_clock::now();
    const pid_t timed = StartCopy(object, card.Native("timing"));
    int status = 0;
    ASSERT_EQ(::waitpid(timed, &status, 0), timed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(17);
    std::uniform_int_distribution<long> moment(0, std::max<long>(1, span.count()));
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        const std::string folder = card.Native("D" + std::to_string(run));
        card.Folder("D" + std::to_string(run));
        const pid_t pid = StartCopy(object, folder);
        ASSERT_GT(pid, 0);
        ::usleep(useconds_t(moment(random)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ExpectNoPartialFile(folder);

        // The next run first cleans up, then copies beside what is whole.
        XpDCFObj::RemoveCopyLeftovers(XpPathFromNative(folder));
        for (const std::string& name : FolderEntries(folder)) {
            EXPECT_NE(name[0], '.') << name;
            EXPECT_FALSE(ReadAll(folder + "/" + name).empty()) << name;
        }
        const size_t copiedBefore = object->GetCopiedPaths().size();
        ASSERT_EQ(object->CopyTo(XpPathFromNative(folder), nullptr), XP_OK);
        const std::vector<XpString>& copied = object->GetCopiedPaths();
        ASSERT_EQ(copied.size(), copiedBefore + files.size());
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(ReadAll(Narrow(copied[copiedBefore + i])), KillSources().at(files[i].substr(2)));
        ExpectNoPartialFile(folder);
    }
}

TEST(DCFObjSafety, KilledCopyLeavesNoPartialFileUnderItsName)
{
    ForEachNaming([](Naming) { KillCopiesAnywhere(); });
}

// Between the halves of a copy every name is an empty reservation and the
// data waits in the hidden temporaries; an abandoned copy, or one whose
// object goes away, leaves nothing.  Objects past the number of temporaries
// held open take the same road.
void CopyInHalves(Naming naming)
{
    for (const size_t count : {size_t(2), size_t(40)}) {
        SCOPED_TRACE(count);
        CardBuilder card;
        std::vector<std::string> files;
        std::map<std::string, std::string> data;
        for (size_t i = 0; i < count; ++i) {
            const std::string name = "DSC00001." + std::string(1, char('A' + i % 26)) + std::to_string(i);
            data[name] = std::string(1000 + i, char('a' + i % 26));
            card.File("S/" + name, data[name]);
            files.push_back("S/" + name);
        }
        card.Folder("D");
        const std::string folder = card.Native("D");
        auto named = [&] {
            std::vector<std::string> names;
            for (const std::string& name : FolderEntries(folder))
                if (!XpIsTemporaryName(name, nullptr))
                    names.push_back(name);
            return names;
        };
        auto temporaries = [&] { return FolderEntries(folder).size() - named().size(); };

        {
            const XpSharedPtr<XpDCFObj> object = ObjectOf(card, files);
            ASSERT_EQ(object->BeginCopy(card.Path("D"), nullptr), XP_OK);
            EXPECT_EQ(named().size(), naming == Naming::Reserved ? count : 0u);
            EXPECT_EQ(temporaries(), count);
            for (const std::string& name : named())
                EXPECT_TRUE(ReadAll(folder + "/" + name).empty()) << name;
            EXPECT_TRUE(object->GetCopiedPaths().empty());
            object->AbandonCopy();
            EXPECT_TRUE(FolderEntries(folder).empty());

            ASSERT_EQ(object->BeginCopy(card.Path("D"), nullptr), XP_OK);
        }
        EXPECT_TRUE(FolderEntries(folder).empty()) << "an object gone mid-copy leaves nothing";

        const XpSharedPtr<XpDCFObj> object = ObjectOf(card, files);
        ASSERT_EQ(object->BeginCopy(card.Path("D"), nullptr), XP_OK);
        ASSERT_EQ(object->FinishCopy(), XP_OK);
        EXPECT_EQ(temporaries(), 0u);
        EXPECT_EQ(object->GetCopiedPaths().size(), count);
        for (const std::string& name : named())
            EXPECT_EQ(ReadAll(folder + "/" + name), data[name]) << name;
    }
}

TEST(DCFObjSafety, CopyInHalvesNamesNothingBeforeItsEnd)
{
    ForEachNaming(&CopyInHalves);
}

// A temporary lost between the halves fails the second: the names given
// so far go again, with every reservation and temporary.
void FailSecondHalf()
{
    CardBuilder card;
    card.File("S/DSC00001.JPG", std::string(100, 'a'));
    card.File("S/DSC00001.THM", std::string(50, 'b'));
    card.File("S/DSC00001.WAV", std::string(70, 'c'));
    card.Folder("D");
    const std::string folder = card.Native("D");
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.THM", "S/DSC00001.WAV"});
    ASSERT_EQ(object->BeginCopy(card.Path("D"), nullptr), XP_OK);
    for (const std::string& name : FolderEntries(folder)) {
        std::string target;
        if (XpIsTemporaryName(name, &target) && target == "DSC00001.THM") {
            ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0);
        }
    }
    EXPECT_NE(object->FinishCopy(), XP_OK);
    EXPECT_TRUE(FolderEntries(folder).empty());
    EXPECT_TRUE(object->GetCopiedPaths().empty());
}

// Another writer that took one of the names after the reservation (its
// marker removed by a cleanup while unlocked) keeps its file when the copy
// is abandoned: only what this copy made there goes.
TEST(DCFObjSafety, AbandonedCopyLeavesANameAnotherWriterTook)
{
    ForEachNaming([](Naming) {
        for (const std::string taken : {"DSC00001.JPG", "DSC00001.THM"}) {
            SCOPED_TRACE(taken);
            CardBuilder card;
            card.File("S/DSC00001.JPG", std::string(100, 'a'));
            card.File("S/DSC00001.THM", std::string(50, 'b'));
            card.Folder("D");
            const std::string folder = card.Native("D");
            const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.THM"});
            ASSERT_EQ(object->BeginCopy(card.Path("D"), nullptr), XP_OK);
            for (const std::string& name : FolderEntries(folder)) {
                std::string target;
                if (name == taken || (XpIsTemporaryName(name, &target) && target == taken)) {
                    ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0) << name;
                }
            }
            card.File("D/" + taken, "the other writer's only copy");
            object->AbandonCopy();
            EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{taken});
            EXPECT_EQ(ReadAll(folder + "/" + taken), "the other writer's only copy");
        }
    });
}

TEST(DCFObjSafety, FailedSecondHalfLeavesNothing)
{
    ForEachNaming([](Naming) { FailSecondHalf(); });
}

// Two objects of one name between their halves, as a run that reads the
// next object while the last is written: the second takes the next number
// at once, whichever way the names are held, and both land whole.
TEST(DCFObjSafety, ObjectsInFlightTogetherTakeDistinctNumbers)
{
    ForEachNaming([](Naming) {
        CardBuilder card;
        card.File("A/DSC00001.JPG", "first jpeg");
        card.File("A/DSC00001.THM", "first thumb");
        card.File("B/DSC00001.JPG", "second jpeg");
        card.File("B/DSC00001.THM", "second thumb");
        card.Folder("D");
        const XpSharedPtr<XpDCFObj> first = ObjectOf(card, {"A/DSC00001.JPG", "A/DSC00001.THM"});
        const XpSharedPtr<XpDCFObj> second = ObjectOf(card, {"B/DSC00001.JPG", "B/DSC00001.THM"});
        ASSERT_EQ(first->BeginCopy(card.Path("D"), nullptr), XP_OK);
        ASSERT_EQ(second->BeginCopy(card.Path("D"), nullptr), XP_OK);
        ASSERT_EQ(first->FinishCopy(), XP_OK);
        ASSERT_EQ(second->FinishCopy(), XP_OK);
        const std::string folder = card.Native("D");
        EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"DSC00001 (1).JPG", "DSC00001 (1).THM",
                                                                   "DSC00001.JPG", "DSC00001.THM"}));
        EXPECT_EQ(ReadAll(folder + "/DSC00001.THM"), "first thumb");
        EXPECT_EQ(ReadAll(folder + "/DSC00001 (1).JPG"), "second jpeg");
    });
}

// A name another program takes between the halves: the names already
// claimed go back, the object lands whole under the next free number, and
// the other program's file keeps its bytes.
TEST(DCFObjSafety, NameTakenBeforeItsClaimMovesTheObjectToTheNextNumber)
{
    const ScopedNaming chosen(Naming::Claimed);
    CardBuilder card;
    card.File("S/DSC00001.JPG", "jpeg bytes");
    card.File("S/DSC00001.THM", "thumb bytes");
    card.Folder("D");
    const std::string folder = card.Native("D");
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.THM"});
    ASSERT_EQ(object->BeginCopy(card.Path("D"), nullptr), XP_OK);
    const std::vector<std::string> between = FolderEntries(folder);
    if (std::any_of(between.begin(), between.end(), [](const std::string& name) { return name[0] != '.'; }))
        GTEST_SKIP() << "this file system cannot rename without replacing";
    card.File("D/DSC00001.THM", "");
    card.File("D/DSC00001 (1).JPG", "someone else's");
    ASSERT_EQ(object->FinishCopy(), XP_OK);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"DSC00001 (1).JPG", "DSC00001 (2).JPG",
                                                               "DSC00001 (2).THM", "DSC00001.THM"}));
    EXPECT_EQ(ReadAll(folder + "/DSC00001 (2).JPG"), "jpeg bytes");
    EXPECT_EQ(ReadAll(folder + "/DSC00001 (2).THM"), "thumb bytes");
    EXPECT_EQ(ReadAll(folder + "/DSC00001 (1).JPG"), "someone else's");
    EXPECT_TRUE(ReadAll(folder + "/DSC00001.THM").empty());
    EXPECT_EQ(object->GetCopiedPaths(), (std::vector<XpString>{JoinPath(card.Path("D"), L"DSC00001 (2).JPG"),
                                                               JoinPath(card.Path("D"), L"DSC00001 (2).THM")}));
}

TEST(DCFObjSafety, CleanupLeavesLookAlikesAndLiveCopiesAlone)
{
    CardBuilder card;
    card.Folder("D");
    card.File("D/DSC00001.JPG", "");
    card.File("D/.DSC00001.JPG.lmr-AAAAAA", "partial");
    card.File("D/DSC00002.JPG", "");
    card.File("D/DSC00002.JPG.backup", "");
    card.File("D/.DSC00002.JPG.tmp", "");
    card.File("D/DSC00003.JPG", "");
    card.File("D/.DSC00003.JPG.lmr-BBBBBB", "being written");
    XpTempFile live;
    ASSERT_EQ(live.Relock(card.Native("D/.DSC00003.JPG.lmr-BBBBBB")), XP_OK);
    EXPECT_EQ(XpDCFObj::RemoveCopyLeftovers(card.Path("D")), 1u);
    EXPECT_EQ(FolderEntries(card.Native("D")),
              (std::vector<std::string>{".DSC00002.JPG.tmp", ".DSC00003.JPG.lmr-BBBBBB", "DSC00002.JPG",
                                        "DSC00002.JPG.backup", "DSC00003.JPG"}));
}

// Another run's cleanup while this copy writes its first file: the
// temporaries of the files still to be written hold their names already,
// so nothing of the live copy goes and the object lands whole.
TEST(DCFObjSafety, CleanupDuringTheCopyLeavesItsTemporariesAlone)
{
    ForEachNaming([](Naming) {
        CardBuilder card;
        card.File("S/DSC00001.JPG", std::string(3 * 256 * 1024, 'a'));
        card.File("S/DSC00001.THM", "thumb bytes");
        card.Folder("D");
        const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.THM"});
        struct Cleaner : IXpFileOpProgressObserver
        {
            bool OnProgress(double) override
            {
                if (++calls == 2)
                    removed = XpDCFObj::RemoveCopyLeftovers(folder);
                return false;
            }
            XpString folder;
            int calls = 0;
            size_t removed = 99;
        } cleaner;
        cleaner.folder = card.Path("D");
        ASSERT_EQ(object->CopyTo(card.Path("D"), &cleaner), XP_OK);
        EXPECT_EQ(cleaner.removed, 0u);
        const std::string folder = card.Native("D");
        EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"DSC00001.JPG", "DSC00001.THM"}));
        EXPECT_EQ(ReadAll(folder + "/DSC00001.JPG"), std::string(3 * 256 * 1024, 'a'));
        EXPECT_EQ(ReadAll(folder + "/DSC00001.THM"), "thumb bytes");
    });
}

TEST(DCFObjSafety, SourceRewrittenDuringTheCopyFailsAndLeavesNothing)
{
    CardBuilder card;
    card.File("S/DSC00001.JPG", std::string(100, 'a'));
    card.File("S/DSC00001.KPQ", std::string(3 * 256 * 1024, 'b'));
    card.Folder("D");
    const XpSharedPtr<XpDCFObj> object = ObjectOf(card, {"S/DSC00001.JPG", "S/DSC00001.KPQ"});
    struct Rewriter : IXpFileOpProgressObserver
    {
        bool OnProgress(double) override
        {
            if (++calls == 3)
                std::ofstream(path, std::ios::app) << "more";
            return false;
        }
        std::string path;
        int calls = 0;
    } rewriter;
    rewriter.path = card.Native("S/DSC00001.KPQ");
    EXPECT_EQ(object->CopyTo(card.Path("D"), &rewriter), XP_E_COPY);
    EXPECT_TRUE(FolderEntries(card.Native("D")).empty());
    EXPECT_TRUE(object->GetCopiedPaths().empty());
}

// A memory file that counts how often its size is asked.
class CountingFile : public XpMemoryFile
{
public:
    CountingFile(const XpString& path, uint64_t* counter) : m_counter(counter)
    {
        EXPECT_EQ(XP_OK, SetPath(path));
        EXPECT_EQ(XP_OK, Write("x", 1, nullptr));
        EXPECT_EQ(XP_OK, Seek(0, 0));
    }
    int64_t GetSize() override
    {
        ++*m_counter;
        return XpMemoryFile::GetSize();
    }

private:
    uint64_t* m_counter;
};

struct CountingObserver : IXpFileOpProgressObserver
{
    bool OnProgress(double percent) override
    {
        last = percent;
        return false;
    }
    double last = -1;
};

// Progress used to ask every file's size at every report: a card with
// thousands of files of one number took minutes.  Now the sizes are asked a
// fixed number of times per file.
TEST(DCFObjSafety, SizeQueriesGrowLinearlyWithTheFiles)
{
    CardBuilder card;
    card.Folder("D");
    const size_t count = 500;
    uint64_t queries = 0;
    XpDCFObj object;
    for (size_t i = 0; i < count; ++i) {
        XpString name;
        name.Format(L"S/%c%c%c%c0001.JPG", wchar_t(L'A' + i / 1000 % 26), wchar_t(L'A' + i / 100 % 10),
                    wchar_t(L'A' + i / 10 % 10), wchar_t(L'A' + i % 10));
        EXPECT_EQ(XP_OK, object.AddFile(XpSharedPtr<XpAbstractFSObj>(new CountingFile(card.Path(Narrow(name)), &queries))));
    }
    CountingObserver progress;
    ASSERT_EQ(object.CopyTo(card.Path("D"), &progress), XP_OK);
    EXPECT_EQ(object.GetCopiedPaths().size(), count);
    EXPECT_DOUBLE_EQ(progress.last, 100.0);
    EXPECT_LE(queries, 4 * count);
}

} // namespace
