#pragma once
// The deletion of a run's sources after their copies, one object at a time
// in run order: first the object's copies are checked (each still a regular
// file of the size its source had when it was read), then each of its
// sources is deleted only when it is still the file the copy read, reached
// from the card's root without following a link and without leaving the
// card's device and mount (XpAnchoredRemover).  A source or object that
// fails a check is kept and the deletion goes on; an unlink that fails ends
// it.  A source already gone from its folder, whose object's copies passed
// their check, counts as deleted.  A file two objects share is deleted once.

#include "platform/base/XpResult.h"
#include "platform/files/XpAnchoredRemover.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/text/XpString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IXpFileOpProgressObserver;
class VfDCFImportTask;

class VfSourceDeletion
{
public:
    // What the deletion needs of one imported object.  Paths are held in
    // their native form, which is what names the files: a run keeps one
    // object per imported object until its end.
    struct Object
    {
        // The copies, and for each the size its source had when it was read
        // (copySizes[i] belongs to copies[i]).
        std::vector<std::string> copies;
        std::vector<int64_t> copySizes;
        // The sources that may be deleted, each with the identity the copy
        // read (identities[i] belongs to sources[i]).
        std::vector<std::string> sources;
        std::vector<XpFileIdentity> identities;
    };

    // What the last Run did.
    struct Outcome
    {
        size_t deleted = 0;
        // Sources whose copies were whole and that were no longer on the
        // card at their turn: done as if deleted.
        size_t gone = 0;
        // Sources kept by a check (their object's copies, or the file itself).
        size_t kept = 0;
        // The stop flag ended the deletion before every file had its turn.
        bool stopped = false;
        // The failure that ended the deletion (an unlink or a folder that
        // could not be opened), else 0.
        XpResult failure = XP_OK;
    };

    // The object a completed task stands for: its imported files with the
    // sizes its copy read, and its deletable files with the identities its
    // copy read.  A task whose copies and read files do not pair up gets no
    // sizes, so its copies' check fails.
    static Object ObjectOf(VfDCFImportTask& task);

    // Every copy is a regular file (a link is not followed) of the size its
    // source had when it was read; false for an object without copies or
    // with a copy whose size was not recorded.
    static bool CopiesAreWhole(const Object& object);

    // The deletable files of a run, in run order, each once: a file two
    // objects share (equal once links are resolved, else as spelled) is the
    // first object's.  One deletion step per file, as Run reports them.
    static std::vector<XpString> DeletableOnce(const std::vector<std::vector<XpString>>& perObject);

    // Records the card's root, device and mount, and the spelling of the
    // root that `sourceFolder` (the run's source, below the root once
    // resolved) uses; once per run, at its preparation.  The answers are
    // XpAnchoredRemover::Anchor's: a spelling that does not map keeps the
    // sources written that way.
    [[nodiscard]] XpResult Anchor(const XpString& cardRoot, const XpString& sourceFolder);

    // Deletes the objects' sources in run order.  The observer sees, per
    // file of DeletableOnce (kept files included), `source` set and
    // OnProgress(0) then OnProgress(100), and `filesTotal` set to their
    // number first; its answers are not read.  When `*stop` is set the
    // deletion ends before the next file (nothing is restored).
    // The answers: 0 when every source was deleted, or was found gone from
    // its folder on the card (a missing root or folder keeps it); 0x8115
    // when stopped; 0x810F when a source or object was kept, or an unlink
    // failed (which ends the deletion; GetOutcome().failure holds its own
    // code).
    [[nodiscard]] XpResult Run(const std::vector<Object>& objects, IXpFileOpProgressObserver* observer,
                 const std::atomic<bool>* stop);

    const Outcome& GetOutcome() const { return m_outcome; }

private:
    XpAnchoredRemover m_remover;
    Outcome m_outcome;
};
