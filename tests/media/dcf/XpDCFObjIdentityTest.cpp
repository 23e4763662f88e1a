// What an object copy knows of the files it read: the identity of each, so
// that a file changed after its copy is never taken for the file copied.

#include "media/dcf/XpDCFObj.h"
#include "media/support/CardBuilder.h"
#include "platform/files/SourceChanges.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/support/FolderEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

XpFileIdentity IdentityAt(const CardBuilder& card, const std::string& relative)
{
    XpFileIdentity identity;
    EXPECT_EQ(XpFileIdentity::OfPath(card.Path(relative), &identity), XP_OK);
    return identity;
}

// Changes one file when the copy reaches its third progress call: the
// small JPG has been read whole (start and end), the KPQ's read has begun.
struct ChangeAtThirdCall : IXpFileOpProgressObserver
{
    bool OnProgress(double) override
    {
        if (++calls == 3 && change)
            changed = change(path);
        return false;
    }
    bool (*change)(const std::string&) = nullptr;
    std::string path;
    int calls = 0;
    bool changed = false;
};

struct IdentityCase
{
    const char* name;
    bool (*change)(const std::string&);
    const char* changed;
    XpResult expected;
};

} // namespace

TEST(DCFObjIdentity, EachFileReadIsKnownByWhatTheCopyRead)
{
    const IdentityCase cases[] = {
        {"unchanged", nullptr, "", XP_OK},
        {"the file being read rewritten in place, times put back", source_changes::RewriteInPlaceKeepingTimes,
         "S/DSC00001.KPQ", XP_E_COPY},
        {"the file being read replaced by a same-size file", source_changes::ReplaceBySameSize, "S/DSC00001.KPQ",
         XP_E_COPY},
        // Read whole before the change: the copy stands, the identity tells.
        {"a file read already replaced", source_changes::ReplaceBySameSize, "S/DSC00001.JPG", XP_OK},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        CardBuilder card;
        card.File("S/DSC00001.JPG", std::string(100, 'a'));
        card.File("S/DSC00001.KPQ", std::string(3 * 256 * 1024, 'b'));
        card.Folder("D");
        const std::vector<std::string> files = {"S/DSC00001.JPG", "S/DSC00001.KPQ"};
        std::vector<XpFileIdentity> before;
        XpSharedPtr<XpDCFObj> object(new XpDCFObj);
        for (const std::string& file : files) {
            EXPECT_EQ(XP_OK, object->AddFilePath(card.Path(file).GetString()));
            before.push_back(IdentityAt(card, file));
        }
        ChangeAtThirdCall observer;
        observer.change = c.change;
        observer.path = card.Native(c.changed);

        EXPECT_EQ(object->CopyTo(card.Path("D"), &observer), c.expected);
        EXPECT_EQ(observer.changed, c.change != nullptr);
        const std::vector<XpFileIdentity>& read = object->GetReadIdentities();
        ASSERT_EQ(read.size(), files.size());
        if (c.expected != XP_OK) {
            EXPECT_TRUE(FolderEntries(card.Native("D")).empty());
            EXPECT_FALSE(read[0].known || read[1].known);
            continue;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(read[i] == before[i]) << files[i];
            EXPECT_EQ(read[i] == IdentityAt(card, files[i]), files[i] != c.changed) << files[i];
        }
    }
}

// The copies are known by the files the copy wrote and named, which carry
// their sources' modification times and write protection: a rollback that
// compares them with what a name holds removes exactly these files.
TEST(DCFObjIdentity, EachCopyIsKnownByTheFileNamed)
{
    for (const bool protectedSource : {false, true}) {
        SCOPED_TRACE(protectedSource ? "write-protected source" : "writable source");
        CardBuilder card;
        card.File("S/DSC00001.JPG", std::string(100, 'a'));
        card.File("S/DSC00001.KPQ", std::string(3 * 256 * 1024, 'b'));
        card.Folder("D");
        const std::vector<std::string> files = {"S/DSC00001.JPG", "S/DSC00001.KPQ"};
        XpSharedPtr<XpDCFObj> object(new XpDCFObj);
        for (const std::string& file : files) {
            EXPECT_EQ(XP_OK, object->AddFilePath(card.Path(file).GetString()));
            if (protectedSource) {
                ASSERT_EQ(0, ::chmod(card.Native(file).c_str(), 0444));
            }
        }
        ASSERT_EQ(object->CopyTo(card.Path("D"), nullptr), XP_OK);
        const std::vector<XpString>& copies = object->GetCopiedPaths();
        const std::vector<XpFileIdentity>& made = object->GetCopiedIdentities();
        ASSERT_EQ(copies.size(), files.size());
        ASSERT_EQ(made.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            XpFileIdentity named;
            ASSERT_EQ(XpFileIdentity::OfPath(copies[i], &named), XP_OK);
            EXPECT_TRUE(made[i].IsSameFile(named));
            const XpFileIdentity source = IdentityAt(card, files[i]);
            EXPECT_EQ(named.size, source.size);
            EXPECT_EQ(named.modified.tv_sec, source.modified.tv_sec);
            EXPECT_EQ(named.modified.tv_nsec, source.modified.tv_nsec);
            EXPECT_EQ(named.IsWriteProtected(), protectedSource);
            EXPECT_EQ(object->GetReadIdentities()[i].IsWriteProtected(), protectedSource);
        }
    }
}
