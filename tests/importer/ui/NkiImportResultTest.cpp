/*
 * Pins down which message number ImportResultMessage chooses for the outcome of an import run, and
 * that it supplies a text exactly when there is a message. Each table row is copied into an
 * NkiImportOutcome, and the number and text that come back are checked. The choice rests on the
 * result code, on the flags of the run, and on whether the source root and the destination exist
 * when the message is made.
 */
#include "importer/ui/NkImporterWinApp.h"

#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "platform/support/PrintXpString.h"

#include <gtest/gtest.h>

namespace {

struct ResultCase
{
    const char* name;
    XpResult result;
    bool differential, removeSources, protectedFiles;
    const wchar_t* volumeId;
    const wchar_t* sourceRoot;
    const wchar_t* destination;
    // Kept apart from the destination path because a rollback can remove the folder before the
    // message is chosen; the path alone could not tell that from a folder that was never there.
    bool destinationWasFolder;
    // The expected message number; 0 means that nothing is reported.
    uint32_t message;
};

TEST(ImportResultTest, MessageByOutcome)
{
    // The program directory must be in place before the language resources are reloaded, and both
    // must precede the first message text.
    ScopedProgramDirectory program;
    XfLanguageResources::ReloadApplicationForTests();
    // The root folder exists on every machine, so it plays a card that is still present, while the
    // path after it plays one that was pulled out.
    const wchar_t* ready = L"/";
    const wchar_t* gone = L"/nonexistent-card-root/";
    const wchar_t* folder = L"/tmp";
    const wchar_t* removed = L"/nonexistent-dest";
    // Rows that differ in one field show what decides. XP_E_OPEN_READ with the destination gone
    // gives 147 while the card is present and 140 once it is not. A missing destination gives 145
    // only if destinationWasFolder is false. On success an empty identifier matters only in a
    // differential run: 135 without removal, 137 with it, but 0 when differential is false.
    const ResultCase cases[] = {
        {"success with an identifier", XP_OK, true, false, false, L"1a2b3c4d", ready, folder, true, 0},
        {"success without an identifier", XP_OK, true, false, false, L"", ready, folder, true, 135},
        {"success without an identifier, protected kept", XP_OK, true, true, true, L"", ready, folder, true, 137},
        {"success, removal kept protected files", XP_OK, true, true, true, L"1a2b3c4d", ready, folder, true, 155},
        {"success, protected files without removal", XP_OK, false, false, true, L"", ready, folder, true, 0},
        {"deletion failed without an identifier", XP_E_DELETE, true, true, false, L"", ready, folder, true, 137},
        {"deletion failed", XP_E_DELETE, true, true, false, L"1a2b3c4d", ready, folder, true, 136},
        {"disk full", XP_E_DISK_FULL, true, false, false, L"1a2b3c4d", ready, folder, true, 146},
        {"a copy could not be written", XP_E_OPEN_WRITE, true, false, false, L"1a2b3c4d", ready, folder, true, 147},
        {"the card went away", XP_E_FAIL, true, false, false, L"1a2b3c4d", gone, folder, true, 140},
        {"the destination is no folder", XP_E_COPY, true, false, false, L"1a2b3c4d", ready, L"/nonexistent-dest",
         false, 145},
        {"any other failure", XP_E_COPY, true, false, false, L"1a2b3c4d", ready, folder, true, 147},
        // The run's own rollback removed the dated folder: it was a folder.
        {"rolled back after a read error", XP_E_OPEN_READ, true, false, false, L"1a2b3c4d", ready, removed, true,
         147},
        {"a source changed under its copy", XP_E_COPY, true, true, false, L"1a2b3c4d", ready, removed, true, 147},
        {"the card went away, folder rolled back", XP_E_OPEN_READ, true, false, false, L"1a2b3c4d", gone, removed,
         true, 140},
        {"dated folder removed during the copies", XP_E_PATH_NOT_FOUND, true, false, false, L"1a2b3c4d", ready, removed,
         false, 145},
        {"copies gone before the list", XP_E_NOT_FOUND, true, true, false, L"1a2b3c4d", ready, folder, true, 147},
        {"a caller's list that is no file", XP_E_ACCESS_DENIED, false, false, false, L"", ready, removed, true, 147},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        NkiImportOutcome outcome;
        outcome.result = c.result;
        outcome.differential = c.differential;
        outcome.removeSources = c.removeSources;
        outcome.protectedFiles = c.protectedFiles;
        outcome.volumeId = c.volumeId;
        outcome.sourceRoot = c.sourceRoot;
        outcome.destinationFolder = c.destination;
        outcome.destinationWasFolder = c.destinationWasFolder;
        XpString text;
        EXPECT_EQ(c.message, ImportResultMessage(outcome, &text));
        // Holds in both directions: a number without a text fails just as a text without a number
        // does.
        EXPECT_EQ(c.message == 0, text.IsEmpty());
        // Message 145 must name the folder concerned, and both rows that expect it use this path.
        if (c.message == 145) {
            EXPECT_NE(-1, text.Find(L"/nonexistent-dest"));
        }
    }
}

} // namespace
