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
    uint32_t message;
};

TEST(ImportResultTest, MessageByOutcome)
{
    ScopedProgramDirectory program;
    XfLanguageResources::ReloadApplicationForTests();
    const wchar_t* ready = L"/";
    const wchar_t* gone = L"/nonexistent-card-root/";
    const wchar_t* folder = L"/tmp";
    const ResultCase cases[] = {
        {"success with an identifier", XP_OK, true, false, false, L"1a2b3c4d", ready, folder, 0},
        {"success without an identifier", XP_OK, true, false, false, L"", ready, folder, 135},
        {"success without an identifier, protected kept", XP_OK, true, true, true, L"", ready, folder, 137},
        {"success, removal kept protected files", XP_OK, true, true, true, L"1a2b3c4d", ready, folder, 155},
        {"success, protected files without removal", XP_OK, false, false, true, L"", ready, folder, 0},
        {"deletion failed without an identifier", XP_E_DELETE, true, true, false, L"", ready, folder, 137},
        {"deletion failed", XP_E_DELETE, true, true, false, L"1a2b3c4d", ready, folder, 136},
        {"disk full", XP_E_DISK_FULL, true, false, false, L"1a2b3c4d", ready, folder, 146},
        {"a copy could not be written", XP_E_OPEN_WRITE, true, false, false, L"1a2b3c4d", ready, folder, 147},
        {"the card went away", XP_E_FAIL, true, false, false, L"1a2b3c4d", gone, folder, 140},
        {"the destination is no folder", XP_E_COPY, true, false, false, L"1a2b3c4d", ready, L"/nonexistent-dest",
         145},
        {"any other failure", XP_E_COPY, true, false, false, L"1a2b3c4d", ready, folder, 147},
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
        XpString text;
        EXPECT_EQ(c.message, ImportResultMessage(outcome, &text));
        EXPECT_EQ(c.message == 0, text.IsEmpty());
        if (c.message == 145) {
            EXPECT_NE(-1, text.Find(L"/nonexistent-dest"));
        }
    }
}

} // namespace
