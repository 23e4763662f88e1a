#pragma once
// How an import run ends, decided in one place from what the run has seen
// when a phase is over.  The user's Cancel rolls the copies back when the
// settings say so, else the run keeps them and finishes.  A stop (a signal
// that ends the program) never leaves half a decision behind: during the
// copies it rolls back whatever the settings say; after them, at the removal
// question and during the deletion it keeps every source that is still on
// the card, while the content list and the history of the copies are written.

enum class VfRunPhase
{
    // The copies, up to the single read of the cancel that ends them.
    Copies,
    // After the copies: the check of the copies, the content list and the
    // history are written; nothing is deleted yet.
    AfterCopies,
    // The question before the removal, and its answer.
    Question,
};

enum class VfRunEnd
{
    // The copies go, and the folder the run made.
    RollBack,
    // The copies stay: content list, history, then the removal when due.
    Finish,
    // The copies stay with their content list and history, and no source
    // (or no further source) is deleted.
    FinishKeepingSources,
};

// What the run has seen, read once per phase so that every step that
// follows acts on the same answer.
struct VfRunState
{
    // A copy failed; read for the copies only (later failures are the
    // run's result and keep the sources by themselves).
    bool failed = false;
    // The progress view or the manager was cancelled (a stop cancels too).
    bool cancelled = false;
    bool stopped = false;
    bool rollbackOnCancel = true;
};

VfRunEnd DecideRunEnd(VfRunPhase phase, const VfRunState& state);
