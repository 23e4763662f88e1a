// The run's deletion of the card's sources: only files whose copies are
// whole, only the very files the copies read, only on the card itself, each
// once, and no further than a stop request allows.

#include "importer/engine/VfSourceDeletion.h"
#include "platform/files/FilesTestFolder.h"
#include "platform/files/SourceChanges.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/support/FakeVolumes.h"
#include "platform/text/XpUtf.h"

#include <atomic>
#include <functional>
#include <sys/mount.h>
#include <utility>
#include <vector>

namespace {

using Deletion = VfSourceDeletion;

void Shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Records each progress call as the import's progress view sees it.
struct StepRecorder : IXpFileOpProgressObserver
{
    bool OnProgress(double value) override
    {
        calls.emplace_back(XpWideToUtf8(source.View()), value);
        if (value >= 100 && onFileEnd)
            onFileEnd();
        return false;
    }
    std::vector<std::pair<std::string, double>> calls;
    std::function<void()> onFileEnd;
};

class SourceDeletion : public FilesTestFolder
{
protected:
    void SetUp() override
    {
        FilesTestFolder::SetUp();
        for (const char* folder : {"card", "card/DCIM", "card/DCIM/100TEST", "dest", "outside"})
            MakeDir(folder);
        for (const char* name : {kJpg1, kThm1, kJpg2})
            Write(name, Pattern(3000));
    }

    // Copies each object's files as the import does, recording what it read.
    std::vector<Deletion::Object> Import(const std::vector<std::vector<std::string>>& objects) const
    {
        std::vector<Deletion::Object> imported;
        for (const std::vector<std::string>& files : objects) {
            Deletion::Object object;
            for (const std::string& rel : files) {
                XpFile source(P(rel));
                EXPECT_EQ(source.Open(XP_FILE_READ), XP_OK) << rel;
                XpString copy;
                XpFileIdentity read;
                EXPECT_EQ(XpFileOperation::CopyToFolder(&source, P("dest"), true, nullptr, &copy, &read), XP_OK);
                object.copies.push_back(XpNativePath(copy));
                object.copySizes.push_back(read.size);
                object.sources.push_back(N(rel));
                object.identities.push_back(read);
            }
            imported.push_back(object);
        }
        return imported;
    }

    std::vector<Deletion::Object> ImportBoth() const { return Import({{kJpg1, kThm1}, {kJpg2}}); }

    XpResult Delete(const std::vector<Deletion::Object>& objects, IXpFileOpProgressObserver* observer = nullptr,
                    const std::atomic<bool>* stop = nullptr)
    {
        EXPECT_EQ(deletion.Anchor(P("card"), P("card")), XP_OK);
        return deletion.Run(objects, observer, stop);
    }

    static constexpr const char* kJpg1 = "card/DCIM/100TEST/LMR_0001.JPG";
    static constexpr const char* kThm1 = "card/DCIM/100TEST/LMR_0001.THM";
    static constexpr const char* kJpg2 = "card/DCIM/100TEST/LMR_0002.JPG";
    Deletion deletion;
};

struct DeletionCase
{
    const char* name;
    // What happens between the copies and the deletion.
    std::function<void(const std::string& dir)> change;
    XpResult expected;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
};

} // namespace

// Objects are first object {LMR_0001.JPG, LMR_0001.THM}, second {LMR_0002.JPG}.
TEST_F(SourceDeletion, KeepsEverySourceWhoseCopyOrIdentityFails)
{
    const DeletionCase cases[] = {
        {"nothing changed", nullptr, XP_OK, {}, {kJpg1, kThm1, kJpg2}},
        {"a source replaced by a same-size file",
         [](const std::string& d) { ASSERT_TRUE(source_changes::ReplaceBySameSize(d + "/" + kJpg1)); }, XP_E_DELETE, {kJpg1},
         {kThm1, kJpg2}},
        {"a source rewritten in place with its times put back",
         [](const std::string& d) { ASSERT_TRUE(source_changes::RewriteInPlaceKeepingTimes(d + "/" + kJpg1)); }, XP_E_DELETE,
         {kJpg1}, {kThm1, kJpg2}},
        {"a copy removed", [](const std::string& d) { std::remove((d + "/dest/LMR_0001.THM").c_str()); }, XP_E_DELETE,
         {kJpg1, kThm1}, {kJpg2}},
        {"a copy cut short", [](const std::string& d) { ASSERT_EQ(::truncate((d + "/dest/LMR_0001.JPG").c_str(), 100), 0); },
         XP_E_DELETE, {kJpg1, kThm1}, {kJpg2}},
        {"a copy replaced by a link to a file of its size",
         [](const std::string& d) {
             Shell("mv '" + (d + "/dest/LMR_0001.JPG") + "' '" + (d + "/outside/copy") + "' && ln -s '" +
                     (d + "/outside/copy") + "' '" + (d + "/dest/LMR_0001.JPG") + "'");
         },
         XP_E_DELETE, {kJpg1, kThm1}, {kJpg2}},
        // The very files, moved off the card with their folder: the same
        // identities, reachable only through the link.
        {"the card's folder moved out and a link put in its place",
         [](const std::string& d) {
             Shell("mv '" + (d + "/card/DCIM/100TEST") + "' '" + (d + "/outside/") + "' && ln -s ../../outside/100TEST '" +
                     (d + "/card/DCIM/100TEST") + "'");
         },
         XP_E_DELETE,
         {"outside/100TEST/LMR_0001.JPG", "outside/100TEST/LMR_0001.THM", "outside/100TEST/LMR_0002.JPG"}, {}},
    };
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::vector<Deletion::Object> objects = ImportBoth();
        if (c.change)
            c.change(m_dir);
        EXPECT_EQ(Delete(objects), c.expected);
        for (const std::string& rel : c.kept)
            EXPECT_TRUE(Exists(rel)) << rel;
        for (const std::string& rel : c.gone)
            EXPECT_FALSE(Exists(rel)) << rel;
        EXPECT_EQ(deletion.GetOutcome().deleted, c.gone.size());
        EXPECT_EQ(deletion.GetOutcome().failure, XP_OK);
        EXPECT_EQ(Read("dest/LMR_0002.JPG"), Pattern(3000)) << "copies are never touched";
    }
}

// A source no longer in its folder on the card at its turn (another
// importer took it) is done as a deleted one, when its object's copies are
// whole; one whose folder or card root went away may live on elsewhere and
// is kept.  The card is anchored before the change, as a run anchors it.
TEST_F(SourceDeletion, SourceGoneFromItsFolderIsDoneAndAMissingFolderKeepsIt)
{
    const struct
    {
        const char* name;
        const char* command; // in the test folder, between copies and deletion
        XpResult expected;
        size_t deleted;
        size_t gone;
        size_t kept;
    } rows[] = {
        {"a source removed", "rm card/DCIM/100TEST/LMR_0001.THM", XP_OK, 2, 1, 0},
        {"every source removed", "rm card/DCIM/100TEST/*", XP_OK, 0, 3, 0},
        {"a source and its copy removed", "rm card/DCIM/100TEST/LMR_0001.THM dest/LMR_0001.THM", XP_E_DELETE, 1, 0,
         2},
        {"the folder renamed", "mv card/DCIM/100TEST card/DCIM/101TEST", XP_E_DELETE, 0, 0, 3},
        {"the card's root gone", "mv card pulled", XP_E_DELETE, 0, 0, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        const std::vector<Deletion::Object> objects = ImportBoth();
        ASSERT_EQ(deletion.Anchor(P("card"), P("card")), XP_OK);
        Shell("cd '" + m_dir + "' && " + row.command);
        EXPECT_EQ(deletion.Run(objects, nullptr, nullptr), row.expected);
        EXPECT_EQ(deletion.GetOutcome().deleted, row.deleted);
        EXPECT_EQ(deletion.GetOutcome().gone, row.gone);
        EXPECT_EQ(deletion.GetOutcome().kept, row.kept);
        EXPECT_EQ(deletion.GetOutcome().failure, XP_OK);
    }
}

// A movie companion two objects claim, the second time under another
// spelling: deleted once, one step, and the preparation counts it once too.
TEST_F(SourceDeletion, SharedFileIsDeletedOnceInOneStep)
{
    Write("card/DCIM/100TEST/LMR_0001.MOV", Pattern(4000));
    std::vector<Deletion::Object> objects = Import({{kJpg1, "card/DCIM/100TEST/LMR_0001.MOV"},
                                                    {kJpg2, "card/DCIM/100TEST/LMR_0001.MOV"}});
    objects[1].sources[1] = N("card/DCIM/./100TEST/LMR_0001.MOV");
    StepRecorder steps;
    EXPECT_EQ(Delete(objects, &steps), XP_OK);
    EXPECT_EQ(Listing("card/DCIM/100TEST"), "LMR_0001.THM");

    std::vector<std::vector<XpString>> perObject;
    for (const Deletion::Object& object : objects) {
        perObject.emplace_back();
        for (const std::string& source : object.sources)
            perObject.back().push_back(XpPathFromNative(source));
    }
    const std::vector<XpString> once = Deletion::DeletableOnce(perObject);
    EXPECT_EQ(once, (std::vector<XpString>{P(kJpg1), P("card/DCIM/100TEST/LMR_0001.MOV"), P(kJpg2)}));
    EXPECT_EQ(steps.filesTotal, once.size());
    std::vector<std::pair<std::string, double>> expected;
    for (const XpString& path : once) {
        expected.emplace_back(XpWideToUtf8(path.View()), 0.0);
        expected.emplace_back(XpWideToUtf8(path.View()), 100.0);
    }
    EXPECT_EQ(steps.calls, expected);
}

// Kept files take their step as deleted ones do: the view's steps stay
// those the preparation counted.
TEST_F(SourceDeletion, KeptFilesStillTakeTheirStep)
{
    const std::vector<Deletion::Object> objects = ImportBoth();
    std::remove(N("dest/LMR_0001.JPG").c_str());
    ASSERT_TRUE(source_changes::ReplaceBySameSize(N(kJpg2)));
    StepRecorder steps;
    EXPECT_EQ(Delete(objects, &steps), XP_E_DELETE);
    EXPECT_EQ(steps.calls.size(), 6u);
    EXPECT_EQ(deletion.GetOutcome().kept, 3u);
}

// A stop ends the deletion after the file under way; nothing comes back.
TEST_F(SourceDeletion, StopEndsAfterTheCurrentFile)
{
    const std::vector<Deletion::Object> objects = ImportBoth();
    std::atomic<bool> stop{false};
    StepRecorder steps;
    steps.onFileEnd = [&] { stop = true; };
    EXPECT_EQ(Delete(objects, &steps, &stop), XP_E_CANCELLED);
    EXPECT_FALSE(Exists(kJpg1));
    EXPECT_TRUE(Exists(kThm1));
    EXPECT_TRUE(Exists(kJpg2));
    EXPECT_TRUE(deletion.GetOutcome().stopped);
    EXPECT_EQ(steps.calls.size(), 2u);

    // Set before the deletion begins: nothing goes.
    EXPECT_EQ(Delete(objects, nullptr, &stop), XP_E_CANCELLED);
    EXPECT_TRUE(Exists(kThm1));
}

namespace {

struct MountContext
{
    SourceDeletion* test;
};

int Bit(bool ok, int bit)
{
    return ok ? 0 : (1 << bit);
}

} // namespace

class SourceDeletionMounts : public SourceDeletion
{
public:
    // A source on another volume mounted inside the card is kept; an
    // unlink the card refuses ends the deletion.
    int Body()
    {
        const std::string inner = N("card/DCIM/101TEST");
        if (::mkdir(inner.c_str(), 0755) != 0 || ::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k") != 0)
            return 100;
        Write("card/DCIM/101TEST/LMR_0003.JPG", Pattern(2000));
        int failures = 0;
        std::vector<Deletion::Object> objects = Import({{"card/DCIM/101TEST/LMR_0003.JPG"}, {kJpg1, kThm1}});
        failures |= Bit(Delete(objects) == XP_E_DELETE, 0);
        failures |= Bit(Exists("card/DCIM/101TEST/LMR_0003.JPG"), 1);
        failures |= Bit(!Exists(kJpg1) && !Exists(kThm1), 2);
        failures |= Bit(deletion.GetOutcome().kept == 1 && deletion.GetOutcome().failure == XP_OK, 3);

        // A card that refuses every unlink: the first failure ends it.
        objects = Import({{kJpg2}});
        Write(kJpg1, Pattern(10));
        objects.push_back(Import({{kJpg1}})[0]);
        const std::string card = N("card");
        if (::mount(card.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, card.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 101;
        StepRecorder steps;
        failures |= Bit(Delete(objects, &steps) == XP_E_DELETE, 4);
        failures |= Bit(Exists(kJpg2) && Exists(kJpg1), 5);
        failures |= Bit(deletion.GetOutcome().failure != XP_OK && steps.calls.size() == 2, 6);
        return failures;
    }
};

TEST_F(SourceDeletionMounts, OtherMountsAndRefusedUnlinks)
{
    const int code = RunInPrivateMountNamespace(
        [](void* p) { return static_cast<SourceDeletionMounts*>(p)->Body(); }, this);
    if (code < 0)
        GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(code, 0);
}
