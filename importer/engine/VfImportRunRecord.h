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
// A record's paths alone prove nothing: a record left by another machine
// that shares the home folder, restored from a backup or written by hand
// names folders no run of this machine made.  So the dated folder carries
// a mark, an empty file of the run's own random name that the record names
// before it is made; a dead run's folders are cleaned only where that mark
// is found, and only through the folder it was found in.  The mark's name
// is all the proof, so it holds across a remount or a reboot, where device
// and inode numbers change.  A content list is cleaned only as a list the
// run made itself, in the import-data folder and under that folder's name
// form; a caller's list is never touched.
//
// The record's bytes: the 8 bytes "LMRRUN2\n", then exactly six byte
// strings, each ended by a NUL: the content list the run made, the content
// list a caller gave (at most one of the two), the volume root of the dated
// folder (with its trailing "/"), the dated folder, the highest folder
// level the run creates, the mark's name.  A string not known yet is
// empty.  Paths are the native bytes, absolute.  Records of the earlier
// form ("LMRRUN1\n" and four strings: the content list, the volume root,
// the dated folder, the highest level) carry no mark: a live one is read
// for the names it holds, a dead one acts on its list alone.
//
// Without an application-data folder (none found, or it or the records'
// folder cannot be made) there is no record: every call succeeds and does
// nothing.

#include "platform/base/XpResult.h"
#include "platform/files/XpFolderHandle.h"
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
        // The dated folder's mark; empty in a record of the earlier form.
        std::string mark;
        // The list is one a caller gave, not one the run made.
        bool callersList = false;
    };

    VfImportRunRecord() = default;
    // End.
    ~VfImportRunRecord();
    VfImportRunRecord(const VfImportRunRecord&) = delete;
    VfImportRunRecord& operator=(const VfImportRunRecord&) = delete;

    // Creates the run's record, locked, naming `contentListPath` (may be
    // empty, relative or not normalised: the record names the same file by
    // its absolute path, its folder resolved; a path without such a form is
    // left out and the record kept), written durably.  `callersList`: the
    // list is one a caller gave.  As soon as the preparation knows the
    // list, before the run makes it.  A record begun before is ended first.
    [[nodiscard]] XpResult Begin(const XpString& contentListPath, bool callersList);
    // Rewrites the record durably with the dated folder and the highest
    // level of it the run is about to create (empty when the dated folder
    // exists already), the dated folder's volume root, and the name of the
    // folder's mark.  Before the folder tree is created.  XP_E_INVALID_ARG
    // for a path that is not absolute or a highest level that is not the
    // dated folder or above it, XP_E_PATH_NOT_FOUND when no mount holds the
    // dated folder; the record then keeps what it held.
    [[nodiscard]] XpResult AddFolders(const XpString& datedFolder, const XpString& highestLevelAboutToCreate);
    // Makes the mark in the dated folder, durably, once the folder exists
    // (made or found) and before anything in it is removed or copied.
    // After a failed AddFolders none is made and its failure is answered:
    // the record may still name a folder the run moved away from.
    [[nodiscard]] XpResult MarkDatedFolder();
    // Removes the mark, durably: before the run removes its dated folder,
    // and at the end.
    void UnmarkDatedFolder();
    // Removes the mark, then deletes the record: the run has ended, however
    // it ended.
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
    //  - when the dated folder it names (a folder, not a link) holds its
    //    mark, through that folder: the copy leftovers go by the rules that
    //    hold for every copy (XpDCFObj::RemoveCopyLeftovers), then the mark;
    //    then the folders its run made, from the dated folder up to the
    //    highest level, deepest first, each only while empty and only while
    //    it is the folder the one below was found in;
    //  - its content list, only when the run made it: a name of the
    //    import-data folder's form in that folder, removed when it is an
    //    empty regular file, with the temporaries of its replacement;
    //  - the record is deleted.
    // A record whose mark is missing cleans no folder; one of the earlier
    // form cleans its list alone.  A record with a mark whose volume is not
    // ready (the 2-second probe of the recorded root, which never hangs the
    // caller) or whose folders a live record also names is left for a
    // later run.  A malformed or oversized record is deleted
    // without acting on what it says.  An entry of the records' folder that
    // is named like a record but is not a file goes as itself.  Bounded: at
    // most a few hundred records looked at per call.  The temporaries that
    // killed saves of a history left go too.  Answers how many records were
    // deleted.
    static size_t CleanDeadRuns();

    // True for a name of the form a dated folder's mark has.
    static bool IsMarkName(const std::string& name);
    // The folder of the records; empty without an application-data folder.
    // With `create` it is made when missing.
    static std::string RunsFolder(bool create);
    static std::string Encode(const Contents& contents);
    // False for anything that is not a whole, well-formed record.
    static bool Decode(std::string_view bytes, Contents* contents);

private:
    [[nodiscard]] XpResult ReplaceFolders(const XpString& datedFolder, const XpString& highestLevelAboutToCreate);

    XpLockedRecord m_record;
    Contents m_contents;
    // The answer of the last AddFolders.
    XpResult m_foldersAdded = XP_OK;
    // The dated folder the mark was made in, held until the mark goes.
    XpFolderHandle m_marked;
};
