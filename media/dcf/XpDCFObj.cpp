#include "media/dcf/XpDCFObj.h"

#include "media/dcf/XpDCFDir.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpTempFile.h"
#include "platform/paths/XpPath.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr int kHighestCopyNumber = 9999;
// Leftovers removed by one cleanup call: bounded, so that a folder full of
// them cannot hold up a run; the next run takes the rest.
constexpr size_t kLeftoversPerCleanup = 4096;
// Temporaries an object keeps open from its write to its flush; the files
// of a larger object past these are flushed as they are written, so that
// no object needs more descriptors than a process may hold.
constexpr size_t kHeldTemporaries = 32;

std::wstring FoldAscii(const XpString& text)
{
    std::wstring folded(text.View());
    for (wchar_t& c : folded)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return folded;
}

bool IsAbstractFile(const XpSharedPtr<XpAbstractFSObj>& entry)
{
    return bool(XpDynamicPointerCast<XpAbstractFile>(entry));
}

XpString NumberedName(const XpString& fileName, int number)
{
    if (number == 0)
        return fileName;
    XpString name;
    name.Format(L"%s (%d)%s", GetBaseName(fileName).GetString(), number, GetExtension(fileName).GetString());
    return name;
}

// Deletes the reserved names in order, stopping at the first that fails.
// Each reservation goes before the marker beside it: a marker without its
// reservation is harmless, a reservation without its marker would stay.
// Names that are only to be claimed (`reserved` false) are not ours: only
// their markers go.  A name or marker goes only while it is still the file
// this pass made there: one that another writer took since is that
// writer's.
void DeleteReserved(const std::vector<XpString>& names, const std::vector<XpFileIdentity>& nameIds,
                    const std::vector<XpString>* markers, const std::vector<XpFileIdentity>& markerIds, bool reserved)
{
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].IsEmpty())
            continue;
        if (reserved) {
            const XpResult removed = XpUnlinkIfSameFile(names[i], i < nameIds.size() ? nameIds[i] : XpFileIdentity());
            if (removed != XP_OK && removed != XP_E_FILE_INVALID)
                break;
        }
        if (markers && i < markers->size() && !(*markers)[i].IsEmpty())
            // Giving back the pass's markers: what stays is a leftover that the next cleanup takes.
            XpIgnoreResult(XpUnlinkIfSameFile((*markers)[i], i < markerIds.size() ? markerIds[i] : XpFileIdentity()));
    }
}

// Names that copies of this process will claim: no file on the disk says
// they are taken, so a second object must learn it here.
struct HeldNames
{
    std::mutex lock;
    std::set<std::string> names;
};

HeldNames& Held()
{
    // Never destroyed: an object may give its names back while the process
    // ends.
    static HeldNames* held = new HeldNames();
    return *held;
}

void HoldNames(const std::vector<XpString>& names)
{
    HeldNames& held = Held();
    const std::lock_guard<std::mutex> guard(held.lock);
    for (const XpString& name : names)
        if (!name.IsEmpty())
            held.names.insert(XpNativePath(name));
}

void ReleaseNames(const std::vector<XpString>& names)
{
    HeldNames& held = Held();
    const std::lock_guard<std::mutex> guard(held.lock);
    for (const XpString& name : names)
        if (!name.IsEmpty())
            held.names.erase(XpNativePath(name));
}

// XP_OK when the name is free for a claim, XP_E_EXISTS when a file or a
// copy of this process has it.
[[nodiscard]] XpResult NameIsFree(const XpString& path)
{
    const std::string native = XpNativePath(path);
    {
        HeldNames& held = Held();
        const std::lock_guard<std::mutex> guard(held.lock);
        if (held.names.count(native))
            return XP_E_EXISTS;
    }
    return XpNameIsFree(native);
}

// A companion counts only as a regular file on the card itself.
XpString PlainFileOnVolume(const XpString& volumeRoot, const XpString& relative)
{
    return IsPlainFileBelow(volumeRoot, relative) ? JoinPath(volumeRoot, relative) : XpString();
}

} // namespace

XpDCFObj::XpDCFObj() = default;

// A copy never finished leaves nothing behind.
XpDCFObj::~XpDCFObj()
{
    AbandonCopy();
}

XpResult XpDCFObj::AddFile(XpSharedPtr<XpAbstractFSObj> file)
{
    m_files.push_back(file);
    return XP_OK;
}

XpResult XpDCFObj::AddFilePath(const wchar_t* path)
{
    if (!path || !*path)
        return XP_OK;
    return AddFile(XpSharedPtr<XpAbstractFSObj>(new XpFile(XpString(path))));
}

XpResult XpDCFObj::AddExtensionFiles()
{
    // The volume is resolved once for both companions.
    XpPlainFileFinder companions(m_files.empty() ? XpString() : GetPathRoot(m_files.front()->GetPath()));
    return AddExtensionFiles(companions);
}

XpString XpDCFObj::GetFolder() const
{
    return m_files.empty() ? XpString() : GetDirectory(m_files.front()->GetPath());
}

XpResult XpDCFObj::AddExtensionFiles(XpPlainFileFinder& companions)
{
    // A companion that is not there is simply not part of the object.
    const XpString& volumeRoot = companions.GetRoot();
    const std::vector<XpString> relatives = {ExtensionRelative(kMpegExtension), ExtensionRelative(kTiffExtension)};
    if (volumeRoot.IsEmpty() || relatives[0].IsEmpty())
        return XP_OK;
    // Reached from the card's root without a link, on the card's own mount:
    // a companion must never bring in, or later delete, a file elsewhere.
    const std::vector<bool> plain = companions.Find(relatives);
    for (size_t i = 0; i < relatives.size(); ++i) {
        if (plain[i])
            XpIgnoreResult(AddFilePath(JoinPath(volumeRoot, relatives[i]).GetString()));
    }
    return XP_OK;
}

int XpDCFObj::GetFileNumber() const
{
    if (m_files.empty())
        return -1;
    return GetDCFFileNumber(GetBaseName(m_files.front()->GetPath()));
}

int XpDCFObj::GetFolderNumber() const
{
    if (m_files.empty())
        return -1;
    return GetDCFDirNumber(GetFileName(GetDirectory(m_files.front()->GetPath())));
}

XpSharedPtr<XpAbstractFSObj> XpDCFObj::FindFileByExtension(const XpString& extension) const
{
    for (const auto& file : m_files)
        if (GetExtension(file->GetPath()).CompareNoCase(extension.GetString()) == 0)
            return file;
    return XpSharedPtr<XpAbstractFSObj>();
}

XpSharedPtr<XpAbstractFSObj> XpDCFObj::GetMainFile() const
{
    for (const wchar_t* extension : {L".TIF", L".JPG", L".KPZ", L".KPQ", L".KPX"})
        if (XpSharedPtr<XpAbstractFSObj> file = FindFileByExtension(extension))
            return file;
    return XpSharedPtr<XpAbstractFSObj>();
}

XpSharedPtr<XpAbstractFSObj> XpDCFObj::GetThumbnailFile() const
{
    return FindFileByExtension(L".THM");
}

XpString XpDCFObj::GetTitle() const
{
    if (m_files.empty())
        return XpString();
    XpString title;
    title.Format(L"%3d-%04d", GetFolderNumber(), GetFileNumber());
    return title;
}

XpResult XpDCFObj::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    if (m_files.empty())
        return XP_E_NO_OBJECT;
    XpSharedPtr<XpAbstractFSObj> file = GetMainFile();
    if (!file)
        file = GetThumbnailFile();
    if (!file)
        file = m_files.front();
    return file->GetTimes(created, modified, accessed);
}

bool XpDCFObj::IsReadOnly()
{
    if (BeginEnum(XP_ENUM_ALL, XpString()) != XP_OK)
        return false;
    bool readOnly = false;
    while (XpSharedPtr<XpAbstractFSObj> file = Next())
        readOnly = readOnly || file->IsReadOnly();
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
    return readOnly;
}

XpResult XpDCFObj::BeginEnum(int flags, const XpString& pattern)
{
    m_flags = flags;
    m_pattern = pattern;
    m_patternLength = pattern.GetLength();
    m_cursor = 0;
    return XP_OK;
}

XpSharedPtr<XpAbstractFSObj> XpDCFObj::Next()
{
    if (m_cursor >= m_files.size())
        return XpSharedPtr<XpAbstractFSObj>();
    return m_files[m_cursor++];
}

MediaTypeCode XpDCFObj::GetObjectType() const
{
    return GetObjectType(nullptr);
}

MediaTypeCode XpDCFObj::GetObjectType(const XpJpegStillFacts* mainFacts) const
{
    const bool hasMain = bool(GetMainFile());
    if (FindFileByExtension(L".MP4"))
        return hasMain ? XP_MEDIA_DCF_STILL_MP4 : XP_MEDIA_MP4_KIND1;
    if (const XpSharedPtr<XpAbstractFSObj> mpeg = FindFileByExtension(L".MPG")) {
        const MediaTypeCode type = XpFormatChecker::GetTypeByContent(mpeg->GetPath());
        if (!hasMain)
            return type;
        return type == XP_MEDIA_MPEG1_PS ? XP_MEDIA_DCF_STILL_MPEG1 : XP_MEDIA_UNKNOWN;
    }
    if (const XpSharedPtr<XpAbstractFSObj> avi = FindFileByExtension(L".AVI"))
        return XpFormatChecker::GetTypeByContent(avi->GetPath());
    if (const XpSharedPtr<XpAbstractFSObj> main = GetMainFile())
        return mainFacts ? XpFormatChecker::GetTypeByContent(*mainFacts)
                         : XpFormatChecker::GetTypeByContent(main->GetPath());
    for (const auto& file : m_files) {
        const MediaTypeCode type = XpFormatChecker::GetTypeByContent(file->GetPath());
        if (type != XP_MEDIA_UNKNOWN)
            return type;
    }
    return XP_MEDIA_UNKNOWN;
}

XpDateTime XpDCFObj::GetDate() const
{
    return GetDate(nullptr);
}

XpDateTime XpDCFObj::GetDate(const XpJpegStillFacts* mainFacts) const
{
    XpDateTime date;
    XpSharedPtr<XpAbstractFSObj> file = GetMainFile();
    const bool fromFacts = file && mainFacts;
    if (!file)
        file = GetThumbnailFile();
    if (fromFacts)
        XpFormatChecker::GetShootingDate(*mainFacts, &date);
    else if (file)
        XpFormatChecker::GetShootingDate(file->GetPath(), &date);
    else if (!m_files.empty())
        file = m_files.front();
    if (!date.IsValid() && file) {
        XpFile stream(file->GetPath());
        XpDateTime modified;
        if (stream.GetTimes(nullptr, &modified, nullptr) == XP_OK)
            date = modified;
    }
    return date;
}

XpString XpDCFObj::GetExtensionFilePath(const XpString& root, const XpString& folderPrefix,
                                        const XpString& filePrefix, const XpString& extension) const
{
    const int folderNumber = GetFolderNumber();
    const int fileNumber = GetFileNumber();
    if (folderNumber == -1 || fileNumber == -1)
        return XpString();
    return ExtensionFileOn(GetPathRoot(m_files.front()->GetPath()),
                           {root.GetString(), folderPrefix.GetString(), filePrefix.GetString(), extension.GetString()});
}

XpString XpDCFObj::ExtensionRelative(const ExtensionPlace& place) const
{
    const int folderNumber = GetFolderNumber();
    const int fileNumber = GetFileNumber();
    if (folderNumber == -1 || fileNumber == -1)
        return XpString();
    XpString relative;
    relative.Format(L"%s%s%s%03d%s%s%04d%s", place.root, L"/", place.folderPrefix, folderNumber, L"/",
                    place.filePrefix, fileNumber, place.extension);
    return relative;
}

XpString XpDCFObj::ExtensionFileOn(const XpString& volumeRoot, const ExtensionPlace& place) const
{
    const XpString relative = ExtensionRelative(place);
    if (relative.IsEmpty() || volumeRoot.IsEmpty())
        return XpString();
    // Reached from the card's root without a link, on the card's own mount:
    // a companion must never bring in, or later delete, a file elsewhere.
    return PlainFileOnVolume(volumeRoot, relative);
}

XpString XpDCFObj::GetMpegExtensionPath() const
{
    return GetExtensionFilePath(kMpegExtension.root, kMpegExtension.folderPrefix, kMpegExtension.filePrefix,
                                kMpegExtension.extension);
}

XpString XpDCFObj::GetTiffExtensionPath() const
{
    return GetExtensionFilePath(kTiffExtension.root, kTiffExtension.folderPrefix, kTiffExtension.filePrefix,
                                kTiffExtension.extension);
}

// One pass names every file with the number `number` (0: its own name).  A
// file whose name equals, ignoring case, one this pass already gave (a
// companion TIFF beside a TIFF of the same name) takes the next number the
// pass has not used, so that no pass can clash with itself.
XpResult XpDCFObj::PassNames(std::vector<XpString>* names, const XpString& destFolder, int number) const
{
    names->clear();
    std::set<std::wstring> given;
    std::set<int> usedNumbers{number};
    for (const auto& file : m_files) {
        if (!IsAbstractFile(file)) {
            names->push_back(XpString());
            continue;
        }
        const XpString fileName = GetFileName(file->GetPath());
        XpString name = NumberedName(fileName, number);
        int own = number;
        while (given.count(FoldAscii(name))) {
            while (usedNumbers.count(own))
                ++own;
            if (own > kHighestCopyNumber)
                return XP_E_EXISTS;
            usedNumbers.insert(own);
            name = NumberedName(fileName, own);
        }
        given.insert(FoldAscii(name));
        names->push_back(JoinPath(destFolder, name));
    }
    return XP_OK;
}

// With `markers`, each name's hidden temporary is made first and holds the
// name until the copy renames it there: as the only file where the name
// can be claimed (`claiming`), else beside an empty reservation.  The first
// temporaries stay open and locked in `held` (one per file entry) until the
// copy writes them; the rest are unlocked, for an object may have more
// files than a process may hold open.
XpResult XpDCFObj::ReservePass(std::vector<XpString>* names, std::vector<XpString>* markers,
                               std::vector<XpTempFile>* held, const XpString& destFolder, int number, bool* claiming)
{
    names->clear();
    if (markers)
        markers->clear();
    *claiming = false;
    std::vector<XpString> wanted;
    const XpResult named = PassNames(&wanted, destFolder, number);
    if (named != XP_OK)
        return named;
    m_reservedIds.clear();
    m_markerIds.clear();
    auto fail = [&](XpResult code) {
        DeleteReserved(*names, m_reservedIds, markers, m_markerIds, !*claiming);
        if (held)
            for (XpTempFile& temporary : *held)
                temporary.Unlock();
        names->clear();
        if (markers)
            markers->clear();
        m_reservedIds.clear();
        m_markerIds.clear();
        return code;
    };
    bool asked = false;
    for (const XpString& path : wanted) {
        if (path.IsEmpty()) {
            names->push_back(XpString());
            if (markers)
                markers->push_back(XpString());
            m_reservedIds.push_back(XpFileIdentity());
            m_markerIds.push_back(XpFileIdentity());
            continue;
        }
        XpTempFile marker;
        XpFileIdentity markerId;
        if (markers) {
            // The identity is unknown only when the descriptor cannot be
            // asked: the marker is then never removed by this copy, and the
            // cleanup takes it.
            const XpResult made = marker.Create(XpNativePath(path), 0666, &markerId);
            if (made != XP_OK)
                return fail(made);
            if (!asked)
                *claiming = marker.CanClaimNames();
            asked = true;
        }
        const XpResult free = *claiming ? NameIsFree(path) : XpFileOperation::CreateNewFile(path);
        if (free != XP_OK)
            return fail(free);
        // Taken at once after the exclusive creation: the reservation is
        // this copy's only while it is still this file.
        XpFileIdentity reservedId;
        if (!*claiming)
            XpIgnoreResult(XpFileIdentity::OfPath(path, &reservedId));
        m_reservedIds.push_back(reservedId);
        m_markerIds.push_back(markerId);
        names->push_back(path);
        if (markers) {
            const size_t entry = markers->size();
            markers->push_back(XpPathFromNative(marker.Path()));
            // Locked from its creation to its write, so that no cleaner
            // takes it meanwhile; past the held ones, unlocked, and locked
            // again by the copy while it writes.
            if (held && entry < held->size() && entry < kHeldTemporaries) {
                marker.Keep();
                (*held)[entry] = std::move(marker);
            } else {
                marker.Unlock();
            }
        }
    }
    if (*claiming)
        HoldNames(*names);
    return XP_OK;
}

XpResult XpDCFObj::ReserveNames(std::vector<XpString>* names, std::vector<XpString>* markers,
                                std::vector<XpTempFile>* held, const XpString& destFolder, int* number,
                                bool* claiming)
{
    *number = 0;
    XpResult result = ReservePass(names, markers, held, destFolder, 0, claiming);
    // Bounded: a folder that holds every numbered name ends the search.
    while (result == XP_E_EXISTS) {
        if (++*number > kHighestCopyNumber)
            return XP_E_EXISTS;
        result = ReservePass(names, markers, held, destFolder, *number, claiming);
    }
    return result;
}

XpResult XpDCFObj::ReserveDestinationNames(std::vector<XpString>* names, const XpString& destFolder)
{
    if (!names)
        return XP_E_INVALID_ARG;
    int number = 0;
    bool claiming = false;
    return ReserveNames(names, nullptr, nullptr, destFolder, &number, &claiming);
}

// Each file is written under its marker with its write-out started; it is
// flushed and renamed over its reservation only after it, so a final name
// never shows part of a file.
XpResult XpDCFObj::WriteFiles()
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        const XpSharedPtr<XpAbstractFile> file = XpDynamicPointerCast<XpAbstractFile>(m_files[i]);
        if (!file)
            continue;
        XpTempFile& temporary = m_pendingTemporaries[i];
        // Opened before the data is written (most since their creation), so
        // that its flush reports any write-out error of that data.
        XpResult r = temporary.IsLocked() ? XP_OK : temporary.Relock(XpNativePath(m_pendingMarkers[i]));
        if (r != XP_OK)
            return r;
        r = file->Open(XP_FILE_READ);
        if (r != XP_OK)
            return r;
        if (m_sizeAtOpen)
            TakeSizeAtOpen(i);
        m_currentSize = m_sizes[i];
        // The marker's identity as written: an abandon removes it, and once
        // named the name, only while it is this file.
        r = XpFileOperation::WriteFileDataTo(file.Get(), temporary, m_pendingNames[i],
                                             m_callerObserver ? this : nullptr, &m_readIdentities[i], &m_markerIds[i]);
        // Opened for reading: closing loses nothing.
        XpIgnoreResult(file->Close());
        if (r != XP_OK)
            return r;
        if (i >= kHeldTemporaries) {
            r = FlushPendingFile(i);
            if (r != XP_OK)
                return r;
            temporary.Unlock();
        }
        m_bytesDone += m_sizes[i];
    }
    return XP_OK;
}

// Sizes are read once: progress must not cost file-system calls, or a
// copy's cost would grow with the square of its files.  An object of one
// disk file (most) takes its size from the file's open instead.
void XpDCFObj::ReadSizes()
{
    m_sizes.assign(m_files.size(), 0);
    m_totalBytes = 0;
    m_sizeAtOpen = m_files.size() == 1 && XpDynamicPointerCast<XpFile>(m_files.front());
    if (m_sizeAtOpen)
        return;
    for (size_t i = 0; i < m_files.size(); ++i) {
        const int64_t size = m_files[i]->GetSize();
        m_sizes[i] = size > 0 ? uint64_t(size) : 0;
        m_totalBytes += m_sizes[i];
    }
}

void XpDCFObj::TakeSizeAtOpen(size_t index)
{
    const XpSharedPtr<XpFile> file = XpDynamicPointerCast<XpFile>(m_files[index]);
    XpFileIdentity opened;
    const int64_t size = file && file->GetIdentityAtOpen(&opened) == XP_OK ? opened.size : -1;
    m_sizes[index] = size > 0 ? uint64_t(size) : 0;
    m_totalBytes = m_sizes[index];
}

XpResult XpDCFObj::CopyTo(const XpString& destFolder, IXpFileOpProgressObserver* observer)
{
    const XpResult begun = BeginCopy(destFolder, observer);
    if (begun != XP_OK)
        return begun;
    return FinishCopy();
}

XpResult XpDCFObj::BeginCopy(const XpString& destFolder, IXpFileOpProgressObserver* observer)
{
    AbandonCopy();
    m_pending = true;
    m_copiedBefore = m_copied.size();
    m_pendingFolder = destFolder;
    m_pendingTemporaries.clear();
    m_pendingTemporaries.resize(m_files.size());
    XpResult result = ReserveNames(&m_pendingNames, &m_pendingMarkers, &m_pendingTemporaries, destFolder,
                                   &m_pendingNumber, &m_claiming);
    m_holding = result == XP_OK && m_claiming;
    m_committed.assign(m_files.size(), false);
    m_durable.assign(m_files.size(), false);
    m_bytesDone = 0;
    m_callerObserver = observer;
    m_readIdentities.assign(m_files.size(), XpFileIdentity());
    ReadSizes();
    if (result == XP_OK)
        result = WriteFiles();
    m_bytesDone = 0;
    m_currentSize = 0;
    m_callerObserver = nullptr;
    if (result != XP_OK)
        AbandonCopy();
    return result;
}

// Takes the temporary again by its hidden name when it was let go: the file
// found there must still be the one this copy wrote, as only that one may
// be flushed and get the copy's name.
XpResult XpDCFObj::HoldPendingFile(size_t index)
{
    XpTempFile& temporary = m_pendingTemporaries[index];
    if (temporary.IsLocked())
        return XP_OK;
    const XpResult result = temporary.Relock(XpNativePath(m_pendingMarkers[index]));
    if (result != XP_OK)
        return result;
    return temporary.Identity().IsSameFile(m_markerIds[index]) ? XP_OK : XP_E_COPY;
}

XpResult XpDCFObj::FlushPendingFile(size_t index)
{
    XpTempFile& temporary = m_pendingTemporaries[index];
    XpResult result = HoldPendingFile(index);
    if (result == XP_OK)
        result = temporary.Flush();
    if (result == XP_OK)
        m_durable[index] = true;
    return result;
}

// One file of the copy under its name: flushed first unless it is durable
// already, so a name never shows data that is not on the disk.
XpResult XpDCFObj::NamePendingFile(size_t index)
{
    XpTempFile& temporary = m_pendingTemporaries[index];
    XpResult result = m_durable[index] ? XP_OK : FlushPendingFile(index);
    if (result == XP_OK)
        result = HoldPendingFile(index);
    if (result != XP_OK)
        return result;
    const std::string name = XpNativePath(m_pendingNames[index]);
    result = m_claiming ? temporary.ClaimName(name) : temporary.CommitTo(name);
    if (result != XP_OK)
        return result;
    m_committed[index] = true;
    m_copied.push_back(m_pendingNames[index]);
    // The name is this copy's file now, the one written (a rename keeps the
    // file); an abandon removes it only while it still is.
    m_copiedIds.push_back(m_markerIds[index]);
    return XP_OK;
}

XpResult XpDCFObj::FlushCopy()
{
    if (!m_pending)
        return XP_E_NOT_OPEN;
    for (size_t i = 0; i < m_pendingNames.size(); ++i) {
        if (m_pendingNames[i].IsEmpty() || m_durable[i])
            continue;
        const XpResult result = FlushPendingFile(i);
        if (result != XP_OK) {
            AbandonCopy();
            return result;
        }
    }
    return XP_OK;
}

void XpDCFObj::MarkCopyDurable()
{
    if (m_pending)
        m_durable.assign(m_durable.size(), true);
}

XpResult XpDCFObj::FinishCopy()
{
    if (!m_pending)
        return XP_E_NOT_OPEN;
    XpResult result = XP_OK;
    for (size_t i = 0; i < m_pendingNames.size() && result == XP_OK; ++i) {
        if (!m_pendingNames[i].IsEmpty())
            result = NamePendingFile(i);
    }
    if (result == XP_E_EXISTS && m_claiming)
        result = ClaimPendingNames();
    if (result != XP_OK) {
        AbandonCopy();
        return result;
    }
    ClearPending();
    return XP_OK;
}

// A name was taken since the reservation (by another program): the names
// this object claimed go back to their temporaries, and the object takes
// the next number whose names are all free, as a failed reservation pass
// does.  The temporaries keep their names: they mark nothing on the disk.
XpResult XpDCFObj::ClaimPendingNames()
{
    for (;;) {
        for (size_t i = m_committed.size(); i-- > 0;) {
            if (!m_committed[i])
                continue;
            // Only this copy's own file goes back under its hidden name.
            XpFileIdentity named;
            if (XpFileIdentity::OfPath(m_pendingNames[i], &named) != XP_OK || !named.IsSameFile(m_markerIds[i]))
                return XP_E_COPY;
            const XpResult back = XpRenameWithoutReplacing(XpNativePath(m_pendingNames[i]),
                                                           XpNativePath(m_pendingMarkers[i]));
            if (back != XP_OK)
                return back;
            m_committed[i] = false;
            m_copied.pop_back();
            m_copiedIds.pop_back();
        }
        const XpResult next = TakeNextFreeNumber();
        if (next != XP_OK)
            return next;
        XpResult result = XP_OK;
        for (size_t i = 0; i < m_pendingNames.size() && result == XP_OK; ++i) {
            if (!m_pendingNames[i].IsEmpty())
                result = NamePendingFile(i);
        }
        if (result != XP_E_EXISTS)
            return result;
    }
}

XpResult XpDCFObj::TakeNextFreeNumber()
{
    ReleaseNames(m_pendingNames);
    m_holding = false;
    for (int number = m_pendingNumber + 1; number <= kHighestCopyNumber; ++number) {
        std::vector<XpString> names;
        if (PassNames(&names, m_pendingFolder, number) != XP_OK)
            return XP_E_EXISTS;
        XpResult free = XP_OK;
        for (const XpString& name : names) {
            if (!name.IsEmpty())
                free = NameIsFree(name);
            if (free != XP_OK)
                break;
        }
        if (free == XP_E_EXISTS)
            continue;
        if (free != XP_OK)
            return free;
        m_pendingNames = names;
        m_pendingNumber = number;
        HoldNames(m_pendingNames);
        m_holding = true;
        return XP_OK;
    }
    return XP_E_EXISTS;
}

// Before returning: the caller's rollback removes the folder, which only an
// empty folder allows.  A name goes only while it is still the file this
// copy made there (its reservation, or once named its temporary): a name
// that another writer took since keeps that writer's file.
void XpDCFObj::AbandonCopy()
{
    if (!m_pending)
        return;
    for (size_t i = 0; i < m_pendingNames.size(); ++i) {
        if (m_pendingNames[i].IsEmpty())
            continue;
        if (!m_committed[i] && i < m_markerIds.size() && m_pendingTemporaries[i].IsLocked())
            // A write cut short: the marker holds what it got.
            XpIgnoreResult(XpFileIdentity::OfDescriptor(m_pendingTemporaries[i].Fd(), &m_markerIds[i]));
        const XpFileIdentity marker = i < m_markerIds.size() ? m_markerIds[i] : XpFileIdentity();
        const XpFileIdentity reserved = i < m_reservedIds.size() ? m_reservedIds[i] : XpFileIdentity();
        // A name still to be claimed is not ours.  Undoing a copy: what
        // cannot go stays a leftover that the next cleanup takes.
        if (m_committed[i] || !m_claiming)
            XpIgnoreResult(XpUnlinkIfSameFile(m_pendingNames[i], m_committed[i] ? marker : reserved));
        if (!m_committed[i])
            XpIgnoreResult(XpUnlinkIfSameFile(m_pendingMarkers[i], marker));
    }
    // Paths of an earlier successful copy stay known to the caller; the
    // identities are those of the copy abandoned, so none stays.
    m_copied.resize(m_copiedBefore);
    m_copiedIds.resize(m_copiedBefore);
    m_readIdentities.assign(m_files.size(), XpFileIdentity());
    ClearPending();
}

void XpDCFObj::ClearPending()
{
    if (m_holding)
        ReleaseNames(m_pendingNames);
    m_holding = false;
    m_claiming = false;
    m_pending = false;
    m_pendingNames.clear();
    m_pendingMarkers.clear();
    m_reservedIds.clear();
    m_markerIds.clear();
    m_pendingTemporaries.clear();
    m_committed.clear();
    m_durable.clear();
}

size_t XpDCFObj::RemoveCopyLeftovers(const XpString& destFolder)
{
    return XpRemoveStaleTemporariesIn(XpNativePath(destFolder), kLeftoversPerCleanup);
}

size_t XpDCFObj::RemoveCopyLeftovers(const XpFolderHandle& destFolder)
{
    return XpRemoveStaleTemporariesIn(destFolder, kLeftoversPerCleanup);
}

bool XpDCFObj::OnProgress(double filePercent)
{
    double combined = 0.0;
    if (m_totalBytes > 0) {
        combined = (double(m_currentSize) * filePercent * 0.01 + double(m_bytesDone)) / double(m_totalBytes) * 100.0;
        // Sizes were read before the copy: a file that grew since cannot
        // carry the whole past 100.
        combined = std::min(combined, 100.0);
    }
    return m_callerObserver ? m_callerObserver->OnProgress(combined) : false;
}

XpResult XpDCFObj::DeleteAll()
{
    const XpResult begun = BeginEnum(XP_ENUM_ALL, XpString());
    if (begun != XP_OK)
        return begun;
    XpResult result = XP_OK;
    while (XpSharedPtr<XpAbstractFSObj> file = Next()) {
        result = XpFileOperation::Delete(file->GetPath(), false);
        if (result != XP_OK)
            break;
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
    return result;
}
