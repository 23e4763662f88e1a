#include "importer/engine/VfImportRunEnd.h"

namespace {

VfRunEnd EndOfCopies(const VfRunState& state)
{
    if (state.stopped)
        return VfRunEnd::RollBack;
    if (state.cancelled)
        return state.rollbackOnCancel ? VfRunEnd::RollBack : VfRunEnd::Finish;
    return state.failed ? VfRunEnd::RollBack : VfRunEnd::Finish;
}

} // namespace

VfRunEnd DecideRunEnd(VfRunPhase phase, const VfRunState& state)
{
    if (phase == VfRunPhase::Copies)
        return EndOfCopies(state);
    // Once the copies are kept nothing rolls back: a copy whose source is
    // gone is the only one there is.
    if (state.stopped)
        return VfRunEnd::FinishKeepingSources;
    return VfRunEnd::Finish;
}
