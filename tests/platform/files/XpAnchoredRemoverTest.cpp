#include "FilesTestFolder.h"
#include "SourceChanges.h"
#include "platform/files/XpAnchoredRemover.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/support/FakeVolumes.h"

#include <cstdio>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {

class XpAnchoredRemoverTest : public FilesTestFolder
{
protected:
    void SetUp() override
    {
        FilesTestFolder::SetUp();
        MakeDir("card");
        MakeDir("card/DCIM");
        MakeDir("card/DCIM/100TEST");
        MakeDir("outside");
        Write(kPhoto, Pattern(5000));
        Write("outside/OTHER.JPG", Pattern(5000));
    }

    XpFileIdentity IdentityOf(const std::string& rel) const
    {
        XpFileIdentity identity;
        EXPECT_EQ(XpFileIdentity::OfPath(P(rel), &identity), XP_OK) << rel;
        return identity;
    }

    static constexpr const char* kPhoto = "card/DCIM/100TEST/LMR_0001.JPG";
};

struct RemovalCase
{
    const char* name;
    // Done after the identity was taken and before the removal.
    std::function<void(XpAnchoredRemoverTest&, const std::string& dir)> change;
    // The file the caller names and whose identity it took.
    const char* path;
    XpResult expected;
    // Still there afterwards (empty: none).
    const char* kept;
    // The change is made right after the remover's look at the file itself
    // instead (only builds with the test seams reach that moment).
    bool atLeafLook = false;
};

} // namespace

// Each change of the world between the copy and the deletion keeps the file;
// only the file the copy read, reached inside the card, is deleted, and only
// a name missing from its folder on the card is a file gone.
TEST_F(XpAnchoredRemoverTest, DeletesOnlyTheFileItKnowsInsideTheRoot)
{
    const auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
    const auto removePhoto = [](XpAnchoredRemoverTest&, const std::string& dir) {
        std::remove((dir + "/" + kPhoto).c_str());
    };
    const RemovalCase cases[] = {
        {"unchanged", nullptr, kPhoto, XP_OK, ""},
        {"replaced by a same-size file",
         [](XpAnchoredRemoverTest&, const std::string& dir) {
             ASSERT_TRUE(source_changes::ReplaceBySameSize(dir + "/" + kPhoto));
         },
         kPhoto, XP_E_FILE_INVALID, kPhoto},
        {"rewritten in place with its times put back",
         [](XpAnchoredRemoverTest&, const std::string& dir) {
             ASSERT_TRUE(source_changes::RewriteInPlaceKeepingTimes(dir + "/" + kPhoto));
         },
         kPhoto, XP_E_FILE_INVALID, kPhoto},
        {"its folder moved out and a link put in its place",
         [run](XpAnchoredRemoverTest&, const std::string& dir) {
             run("mv '" + dir + "/card/DCIM/100TEST' '" + dir + "/outside/100TEST' && ln -s ../../outside/100TEST '" +
                 dir + "/card/DCIM/100TEST'");
         },
         kPhoto, XP_E_INVALID_PATH, "outside/100TEST/LMR_0001.JPG"},
        {"the file moved out and a link put in its place",
         [run](XpAnchoredRemoverTest&, const std::string& dir) {
             run("mv '" + dir + "/" + kPhoto + "' '" + dir + "/outside/LMR_0001.JPG' && ln -s ../../../outside/LMR_0001.JPG '" +
                 dir + "/" + kPhoto + "'");
         },
         kPhoto, XP_E_INVALID_PATH, "outside/LMR_0001.JPG"},
        // Gone only when its own folder, reached on the card, lacks its
        // name; a missing folder or root may hold it elsewhere.
        {"gone from its folder", removePhoto, kPhoto, XP_E_NO_OBJECT, ""},
        // Another importer of the card, or the user, between the look and
        // the unlink.
        {"removed right after the leaf's first look", removePhoto, kPhoto, XP_E_NO_OBJECT, "", true},
        {"its folder renamed",
         [run](XpAnchoredRemoverTest&, const std::string& dir) {
             run("mv '" + dir + "/card/DCIM/100TEST' '" + dir + "/card/DCIM/101TEST'");
         },
         kPhoto, XP_E_NOT_FOUND, "card/DCIM/101TEST/LMR_0001.JPG"},
        {"a folder on the way renamed",
         [run](XpAnchoredRemoverTest&, const std::string& dir) {
             run("mv '" + dir + "/card/DCIM' '" + dir + "/card/DCIM.OLD'");
         },
         kPhoto, XP_E_NOT_FOUND, "card/DCIM.OLD/100TEST/LMR_0001.JPG"},
        {"the root gone",
         [run](XpAnchoredRemoverTest&, const std::string& dir) { run("mv '" + dir + "/card' '" + dir + "/pulled'"); },
         kPhoto, XP_E_NOT_FOUND, "pulled/DCIM/100TEST/LMR_0001.JPG"},
        {"a pipe in its place",
         [](XpAnchoredRemoverTest&, const std::string& dir) {
             std::remove((dir + "/" + kPhoto).c_str());
             ASSERT_EQ(::mkfifo((dir + "/" + kPhoto).c_str(), 0644), 0);
         },
         kPhoto, XP_E_FILE_INVALID, kPhoto},
        {"a file outside the root", nullptr, "outside/OTHER.JPG", XP_E_INVALID_PATH, "outside/OTHER.JPG"},
        {"a path that climbs out", nullptr, "card/DCIM/../../outside/OTHER.JPG", XP_E_INVALID_PATH,
         "outside/OTHER.JPG"},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const XpFileIdentity identity = IdentityOf(c.path);
        XpAnchoredRemover remover;
        ASSERT_EQ(remover.Anchor(P("card")), XP_OK);
        if (c.atLeafLook) {
#ifdef LUMAROO_TEST_SEAMS
            remover.SetLeafLookHookForTests([&] { c.change(*this, m_dir); });
#else
            continue;
#endif
        } else if (c.change) {
            c.change(*this, m_dir);
        }
        const XpResult r = remover.RemoveIfUnchanged(P(c.path), identity);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(XpAnchoredRemover::IsGoneAnswer(r), r == XP_E_NO_OBJECT);
        EXPECT_EQ(XpAnchoredRemover::IsKeptAnswer(r), r != XP_OK && r != XP_E_NO_OBJECT);
        if (*c.kept) {
            EXPECT_TRUE(Exists(c.kept));
        }
        if (r == XP_OK) {
            EXPECT_FALSE(Exists(c.path));
        }
    }
}

TEST_F(XpAnchoredRemoverTest, KeepsWhatItCannotJudge)
{
    XpAnchoredRemover remover;
    EXPECT_EQ(remover.RemoveIfUnchanged(P(kPhoto), IdentityOf(kPhoto)), XP_E_NOT_OPEN);
    EXPECT_EQ(remover.Anchor(P("card/missing")), XP_E_NOT_FOUND);
    ASSERT_EQ(remover.Anchor(P("card/")), XP_OK);
    EXPECT_EQ(remover.RemoveIfUnchanged(P(kPhoto), XpFileIdentity()), XP_E_FILE_INVALID);
    EXPECT_EQ(remover.RemoveIfUnchanged(P("card"), IdentityOf("card")), XP_E_INVALID_PATH);
    EXPECT_EQ(remover.RemoveIfUnchanged(P("card/DCIM/100TEST"), IdentityOf("card/DCIM/100TEST")), XP_E_FILE_INVALID);
    EXPECT_TRUE(Exists(kPhoto));
    EXPECT_TRUE(Exists("card/DCIM/100TEST"));
}

// The caller names the card through a link: the source folder's spelling
// stands for the root when the part below the root ends it; every check
// holds for paths written that way.
TEST_F(XpAnchoredRemoverTest, ACardSpelledThroughALink)
{
    struct Row
    {
        const char* name;
        // Made in the test folder: links to the card or into it.
        const char* setup;
        const char* spelledFolder;
        XpResult spelling;
        const char* path;
        XpResult expected;
    };
    const Row rows[] = {
        {"link to the root", "ln -s card media", "media", XP_OK, "media/DCIM/100TEST/LMR_0001.JPG", XP_OK},
        {"link to the root, source below it", "ln -s card media", "media/DCIM", XP_OK,
         "media/DCIM/100TEST/LMR_0001.JPG", XP_OK},
        {"climbing out through the spelling", "ln -s card media", "media", XP_OK,
         "media/DCIM/../../outside/OTHER.JPG", XP_E_INVALID_PATH},
        {"link into the card under another name", "ln -s card/DCIM pictures", "pictures", XP_E_INVALID_PATH,
         "pictures/100TEST/LMR_0001.JPG", XP_E_INVALID_PATH},
        {"folder outside the card", "ln -s outside media", "media", XP_E_INVALID_PATH,
         "media/OTHER.JPG", XP_E_INVALID_PATH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ASSERT_EQ(std::system(("cd '" + m_dir + "' && " + row.setup).c_str()), 0);
        const XpFileIdentity identity = IdentityOf(row.path);
        XpAnchoredRemover remover;
        ASSERT_EQ(remover.Anchor(P("card")), XP_OK);
        EXPECT_EQ(remover.AddSpelling(P(row.spelledFolder)), row.spelling);
        EXPECT_EQ(remover.RemoveIfUnchanged(P(row.path), identity), row.expected);
        EXPECT_EQ(row.expected != XP_OK, Exists(row.path));
    }
}

namespace {

struct MountContext
{
    std::string dir;
};

int Bit(bool ok, int bit)
{
    return ok ? 0 : (1 << bit);
}

bool Present(const std::string& path)
{
    struct stat st
    {};
    return ::lstat(path.c_str(), &st) == 0;
}

XpFileIdentity Identity(const std::string& path)
{
    XpFileIdentity identity;
    EXPECT_EQ(XP_OK, XpFileIdentity::OfPath(XpPathFromNative(path), &identity));
    return identity;
}

// A folder below the root that is another mount, a root covered by another
// volume after it was anchored, and a volume that refuses the unlink.
int OtherMounts(void* p)
{
    const std::string dir = static_cast<MountContext*>(p)->dir;
    const std::string card = dir + "/card";
    const std::string inner = card + "/DCIM/101TEST";
    if (::mkdir(inner.c_str(), 0755) != 0 || ::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 100;
    FILE* f = std::fopen((inner + "/LMR_0002.JPG").c_str(), "wb");
    if (!f)
        return 101;
    std::fputs("inner", f);
    std::fclose(f);
    int failures = 0;
    XpAnchoredRemover remover;
    failures |= Bit(remover.Anchor(XpPathFromNative(card)) == XP_OK, 0);
    const std::string innerPhoto = inner + "/LMR_0002.JPG";
    failures |= Bit(remover.RemoveIfUnchanged(XpPathFromNative(innerPhoto), Identity(innerPhoto)) == XP_E_INVALID_PATH, 1);
    failures |= Bit(Present(innerPhoto), 2);

    // The same names on another volume mounted over the card's root.
    const std::string photo = card + "/DCIM/100TEST/LMR_0001.JPG";
    const XpFileIdentity before = Identity(photo);
    if (::mount(dir.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return 102;
    failures |= Bit(remover.RemoveIfUnchanged(XpPathFromNative(photo), before) == XP_E_INVALID_PATH, 3);
    if (::umount(card.c_str()) != 0)
        return 103;
    failures |= Bit(Present(photo), 4);

    // A card that refuses the unlink: a failure, not a file kept by a check.
    if (::mount(card.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, card.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return 104;
    XpAnchoredRemover readOnly;
    failures |= Bit(readOnly.Anchor(XpPathFromNative(card)) == XP_OK, 5);
    const XpResult refused = readOnly.RemoveIfUnchanged(XpPathFromNative(photo), Identity(photo));
    failures |= Bit(refused != XP_OK && !XpAnchoredRemover::IsKeptAnswer(refused), 6);
    failures |= Bit(Present(photo), 7);
    return failures;
}

} // namespace

TEST_F(XpAnchoredRemoverTest, NeverLeavesTheAnchoredMount)
{
    MountContext context{m_dir};
    const int code = RunInPrivateMountNamespace(OtherMounts, &context);
    if (code < 0)
        GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(code, 0);
}
