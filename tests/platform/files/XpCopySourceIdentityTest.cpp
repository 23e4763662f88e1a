#include "FilesTestFolder.h"
#include "SourceChanges.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/files/XpFileOperation.h"

#include <functional>

namespace {

// Changes the source at the copy's first progress call: its identity has
// been taken, and at least the rest of its data is still to be read.
class ChangeAtFirstProgress : public IXpFileOpProgressObserver
{
public:
    explicit ChangeAtFirstProgress(std::function<void()> change) : m_change(std::move(change)) {}
    bool OnProgress(double) override
    {
        if (m_change)
            m_change();
        m_change = nullptr;
        return false;
    }

private:
    std::function<void()> m_change;
};

class CopySourceIdentity : public FilesTestFolder
{
protected:
    void SetUp() override
    {
        FilesTestFolder::SetUp();
        MakeDir("card");
        MakeDir("dest");
        original = Pattern(2 * XpFileOperation::kBlockSize + 1000);
        Write("card/LMR_0001.JPG", original);
    }

    XpFileIdentity SourceIdentity() const
    {
        XpFileIdentity identity;
        EXPECT_EQ(XpFileIdentity::OfPath(P("card/LMR_0001.JPG"), &identity), XP_OK);
        return identity;
    }

    std::string original;
};

struct CopyCase
{
    const char* name;
    // The source as the copy finds it at its first progress call.
    bool (*change)(const std::string& path);
    XpResult expected;
};

const CopyCase kCases[] = {
    {"unchanged", nullptr, XP_OK},
    // The file read lost its name, and with it its change time moved.
    {"replaced by a same-size file", source_changes::ReplaceBySameSize, XP_E_COPY},
    {"rewritten in place with its times put back", source_changes::RewriteInPlaceKeepingTimes, XP_E_COPY},
};

} // namespace

// The copy into a folder (a file that is no object) knows the file it read.
TEST_F(CopySourceIdentity, CopyToFolderReportsTheFileItRead)
{
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const XpFileIdentity before = SourceIdentity();
        const std::string source = N("card/LMR_0001.JPG");
        ChangeAtFirstProgress observer([&] {
            if (c.change) {
                EXPECT_TRUE(c.change(source));
            }
        });
        XpFile file(P("card/LMR_0001.JPG"));
        ASSERT_EQ(file.Open(XP_FILE_READ), XP_OK);
        XpString finalPath;
        XpFileIdentity read;
        const XpResult r = XpFileOperation::CopyToFolder(&file, P("dest"), true, &observer, &finalPath, &read);
        EXPECT_EQ(XP_OK, file.Close());
        EXPECT_EQ(r, c.expected);
        if (r != XP_OK) {
            EXPECT_EQ(Listing("dest"), "");
            EXPECT_FALSE(read.known);
            continue;
        }
        EXPECT_EQ(Read("dest/LMR_0001.JPG"), original);
        EXPECT_TRUE(read == before);
    }
}

// The plain file copy checks the file it read the same way.
TEST_F(CopySourceIdentity, CopyFileFailsWhenItsSourceChangesUnderIt)
{
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string source = N("card/LMR_0001.JPG");
        ChangeAtFirstProgress observer([&] {
            if (c.change) {
                EXPECT_TRUE(c.change(source));
            }
        });
        const XpResult r = XpFileOperation::CopyFile(P("card/LMR_0001.JPG"), P("dest/LMR_0001.JPG"), false, &observer);
        EXPECT_EQ(r, c.expected);
        if (r == XP_OK) {
            EXPECT_EQ(Read("dest/LMR_0001.JPG"), original);
        } else {
            EXPECT_EQ(Listing("dest"), "");
        }
    }
}
