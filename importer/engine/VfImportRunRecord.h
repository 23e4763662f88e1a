#pragma once
// The record a run keeps of what it may leave behind if it is killed: its
// content-list file, and the dated folder with the highest folder level the
// run makes for it.  Each run has a record file of its own,
// "<application data>/Vexa Corporation/Lumaroo/Importer/Runs/<random>.run",
// and holds an open-file-description write lock on it for its whole life.
// A later run that can take a record's lock knows its writer is dead, and
// cleans up after it (CleanDeadRuns).  This does not rest on the
// single-instance rule: two importers can run at once (separate sessions, a
// second copy of the program), and each leaves the other's record alone.
//
// The record's bytes: the 8 bytes "LMRRUN1\n", then exactly four byte
// strings, each ended by a NUL: the content-list path, the volume root of
// the dated folder (with its trailing "/"), the dated folder, the highest
// folder level the run creates.  A string not known yet is empty.  Paths
// are the native bytes, absolute.
//
// Without an application-data folder (none found, or it or the records'
// folder cannot be made) there is no record: every call succeeds and does
// nothing.

#include "platform/base/XpResult.h"
#include "platform/files/XpLockedRecord.h"
#include "platform/text/XpString.h"

#include <cstddef>
#include <string>
#include <string_view>

class VfImportRunRecord
{
public:
    struct Contents
    {
        std::string contentList;
        std::string volumeRoot;
        std::string datedFolder;
        std::string highestLevel;
    };

    VfImportRunRecord() = default;
    // End.
    ~VfImportRunRecord();
    VfImportRunRecord(const VfImportRunRecord&) = delete;
    VfImportRunRecord& operator=(const VfImportRunRecord&) = delete;

    // Creates the run's record, locked, naming `contentListPath` (may be
    // empty, relative or not normalised: the record names the same file by
    // its absolute path, its folder resolved; a path without such a form is
    // left out and the record kept), written durably.  As soon as the
    // preparation has made the content-list file.  A record begun before is
    // ended first.
    [[nodiscard]] XpResult Begin(const XpString& contentListPath);
    // Rewrites the record durably with the dated folder and the highest
    // level of it the run is about to create (empty when the dated folder
    // exists already), and the dated folder's volume root.  Before the
    // folder tree is created.  XP_E_INVALID_ARG for a path that is not
    // absolute or a highest level that is not the dated folder or above it,
    // XP_E_PATH_NOT_FOUND when no mount holds the dated folder; the record
    // then keeps what it held.
    [[nodiscard]] XpResult AddFolders(const XpString& datedFolder, const XpString& highestLevelAboutToCreate);
    // Deletes the record: the run has ended, however it ended.
    void End();

    // A record exists and is held.
    bool IsActive() const { return m_record.IsHeld(); }
    // The record file's path; empty without a record.
    const std::string& GetPath() const { return m_record.Path(); }

    // Another run that is alive (its record held, or being replaced) names
    // `datedFolder` as its own.  False without a record folder.
    bool IsFolderNamedByAnotherLiveRun(const XpString& datedFolder) const;

    // At the start of every run, before its first copy.  Each record whose
    // lock can be taken (its writer is dead; never a live run's, this one's
    // included) is cleaned and deleted:
    //  - the copy leftovers of its dated folder (when that is still a
    //    folder, not a link) go by the rules that hold for every copy
    //    (XpDCFObj::RemoveCopyLeftovers);
    //  - the folders its run made, from the dated folder up to the highest
    //    level, deepest first, are removed while empty;
    //  - its content list is removed when it is an empty regular file
    //    (looked at without following a link);
    //  - the record is deleted.
    // A record whose volume is not ready (the 2-second probe of the recorded
    // root, which never hangs the caller) or whose folders or content list
    // a live record also names is left for a later run.  A malformed or oversized record
    // is deleted without acting on what it says.  Bounded: at most a few
    // hundred records per call.  Answers how many records were deleted.
    static size_t CleanDeadRuns();

    // The folder of the records; empty without an application-data folder.
    // With `create` it is made when missing.
    static std::string RunsFolder(bool create);
    static std::string Encode(const Contents& contents);
    // False for anything that is not a whole, well-formed record.
    static bool Decode(std::string_view bytes, Contents* contents);

private:
    XpLockedRecord m_record;
    Contents m_contents;
};
