#include "importer/engine/VfSourceDeletion.h"

#include "importer/engine/VfDCFImportTask.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/system/XpProgress.h"

#include <set>
#include <string>
#include <sys/stat.h>

namespace {

// For each object the indexes of the sources that are its own: a file two
// objects share (a movie companion both claim, or one reached under two
// spellings) goes once, or its second attempt would find it gone.  Keys are
// taken before anything is deleted: a deleted file no longer resolves.
std::vector<std::vector<size_t>> OwnSources(const std::vector<const std::vector<std::string>*>& perObject)
{
    std::vector<std::vector<size_t>> own(perObject.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < perObject.size(); ++i) {
        const std::vector<std::string>& sources = *perObject[i];
        for (size_t j = 0; j < sources.size(); ++j) {
            const std::string& native = sources[j];
            const std::string resolved = ResolvePathNative(native);
            if (seen.insert(resolved.empty() ? native : resolved).second)
                own[i].push_back(j);
        }
    }
    return own;
}

void Report(IXpFileOpProgressObserver* observer, const XpString& path, double percent)
{
    if (!observer)
        return;
    observer->source = path;
    observer->percent = percent;
    observer->OnProgress(percent);
}

} // namespace

VfSourceDeletion::Object VfSourceDeletion::ObjectOf(VfDCFImportTask& task)
{
    Object object;
    for (const XpString& copy : task.GetImportedFiles())
        object.copies.push_back(XpNativePath(copy));
    std::vector<XpString> sources;
    std::vector<XpFileIdentity> read;
    if (XpFailed(task.GetSourceFiles(sources)) || XpFailed(task.GetSourceIdentities(read)) ||
        read.size() != sources.size()) {
        read.assign(sources.size(), XpFileIdentity());
    }
    // The copies are the read files' in their order; entries not copied
    // have no identity and no copy.
    for (const XpFileIdentity& identity : read) {
        if (identity.known)
            object.copySizes.push_back(identity.size);
    }
    if (object.copySizes.size() != object.copies.size())
        object.copySizes.clear();
    std::vector<XpString> deletable;
    // A task without a source lists nothing to delete.
    XpIgnoreResult(task.GetDeletableFiles(deletable));
    for (const XpString& path : deletable) {
        XpFileIdentity identity;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (sources[i] == path) {
                identity = read[i];
                break;
            }
        }
        object.sources.push_back(XpNativePath(path));
        object.identities.push_back(identity);
    }
    return object;
}

bool VfSourceDeletion::CopiesAreWhole(const Object& object)
{
    if (object.copies.empty() || object.copies.size() != object.copySizes.size())
        return false;
    for (size_t i = 0; i < object.copies.size(); ++i) {
        const std::string& native = object.copies[i];
        struct stat st
        {};
        if (native.empty() || ::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            object.copySizes[i] < 0 || static_cast<int64_t>(st.st_size) != object.copySizes[i])
            return false;
    }
    return true;
}

std::vector<XpString> VfSourceDeletion::DeletableOnce(const std::vector<std::vector<XpString>>& perObject)
{
    std::vector<std::vector<std::string>> natives;
    for (const std::vector<XpString>& sources : perObject) {
        natives.emplace_back();
        for (const XpString& path : sources)
            natives.back().push_back(XpNativePath(path));
    }
    std::vector<const std::vector<std::string>*> lists;
    for (const std::vector<std::string>& sources : natives)
        lists.push_back(&sources);
    const std::vector<std::vector<size_t>> own = OwnSources(lists);
    std::vector<XpString> once;
    for (size_t i = 0; i < own.size(); ++i) {
        for (size_t j : own[i])
            once.push_back(perObject[i][j]);
    }
    return once;
}

XpResult VfSourceDeletion::Anchor(const XpString& cardRoot, const XpString& sourceFolder)
{
    XP_RETURN_IF_FAILED(m_remover.Anchor(cardRoot));
    // A source folder that names the root as resolved needs no second
    // spelling, and one that cannot be mapped keeps its sources.
    XpIgnoreResult(m_remover.AddSpelling(sourceFolder));
    return XP_OK;
}

XpResult VfSourceDeletion::Run(const std::vector<Object>& objects, IXpFileOpProgressObserver* observer,
                               const std::atomic<bool>* stop)
{
    m_outcome = Outcome();
    std::vector<const std::vector<std::string>*> lists;
    for (const Object& object : objects)
        lists.push_back(&object.sources);
    const std::vector<std::vector<size_t>> own = OwnSources(lists);
    if (observer) {
        uint64_t total = 0;
        for (const std::vector<size_t>& files : own)
            total += files.size();
        observer->filesTotal = total;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (own[i].empty())
            continue;
        const Object& object = objects[i];
        // Checked right before the object's sources go: a copy that vanished
        // or lost bytes since it was flushed keeps them.
        const bool whole = CopiesAreWhole(object);
        for (size_t j : own[i]) {
            if (stop && stop->load(std::memory_order_acquire)) {
                m_outcome.stopped = true;
                return XP_E_CANCELLED;
            }
            const XpString path = XpPathFromNative(object.sources[j]);
            Report(observer, path, 0);
            const XpFileIdentity expected = j < object.identities.size() ? object.identities[j] : XpFileIdentity();
            const XpResult r = whole ? m_remover.RemoveIfUnchanged(path, expected) : XP_E_FILE_INVALID;
            // Removed or kept, the card answered: the deletion moves.
            XpProgress::Step();
            Report(observer, path, 100);
            if (r == XP_OK) {
                ++m_outcome.deleted;
            } else if (XpAnchoredRemover::IsGoneAnswer(r)) {
                // Off the card already (another importer, a hand): what the
                // deletion was for is done, and the copies were checked.
                ++m_outcome.gone;
            } else if (XpAnchoredRemover::IsKeptAnswer(r)) {
                ++m_outcome.kept;
            } else {
                m_outcome.failure = r;
                return XP_E_DELETE;
            }
        }
    }
    return m_outcome.kept > 0 ? XP_E_DELETE : XP_OK;
}
