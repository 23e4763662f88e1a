#include "importer/engine/VfDCFImportHistory.h"

#include "importer/engine/CleanSlateRegistry.h"
#include "importer/framework/XfTestHold.h"
#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniPlistXml.h"
#include "platform/ini/XpPlistWriter.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace {

const wchar_t kImportedFiles[] = L"ImportedFiles";
const wchar_t kPath[] = L"Path";
const wchar_t kModified[] = L"Modified";
const wchar_t kCreated[] = L"Created";
const wchar_t kSize[] = L"Size";

// The keys made once: a history of many records would otherwise make and
// free four texts per record read or written.
struct KeyTexts
{
    XpString path{kPath};
    XpString modified{kModified};
    XpString created{kCreated};
    XpString size{kSize};
};

const KeyTexts& Keys()
{
    static const KeyTexts keys;
    return keys;
}

struct DictReleaser
{
    void operator()(XpIniDict* dict) const { XpIniDict::Release(dict); }
};
using DictHolder = std::unique_ptr<XpIniDict, DictReleaser>;

// A record of about 200 bytes in the file: enough room reserved up front
// that the records are not copied again and again as they grow.
constexpr uint64_t kBytesPerRecord = 180;

// FNV-1a over the path's characters with ASCII case folded, itself folded
// to 32 bits.  Card file names are ASCII; folding only ASCII keeps the match
// independent of the locale a thread runs in.
uint32_t FoldedPathHash(const XpString& path)
{
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path.View()) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        hash = (hash ^ static_cast<uint32_t>(c)) * 1099511628211ull;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

bool EqualFolded(const XpString& a, const XpString& b)
{
    const std::wstring_view x = a.View();
    const std::wstring_view y = b.View();
    if (x.size() != y.size())
        return false;
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (size_t i = 0; i < x.size(); ++i) {
        if (fold(x[i]) != fold(y[i]))
            return false;
    }
    return true;
}

// The bytes of the longest path the system takes, as a record is made from
// a look by path.  A longer path names no file: its record is dropped, and
// no text longer than this is made from the file.
constexpr size_t kMaxPathBytes = PATH_MAX - 1;

// About 2.4 million records: a larger file is not a history this program
// wrote, and reading it would take memory the import needs.
constexpr uint64_t kMaxHistoryBytes = uint64_t{512} << 20;

// The file is there but its content could not be had: reading it again later
// may succeed, so it must not be replaced.
bool IsUnreadableResult(XpResult result)
{
    return result != XP_E_NOT_FOUND && (XpResultCategory(result) == 0x81 || result == XP_E_OUT_OF_MEMORY);
}

} // namespace

_VfDCFImportedFile::_VfDCFImportedFile() = default;

_VfDCFImportedFile::_VfDCFImportedFile(const XpString& fullPath) : m_path(GetVolumeRelativePath(fullPath))
{
    XpFile file(fullPath);
    // A file whose times cannot be read gives a record that matches nothing.
    XpIgnoreResult(file.GetTimes(&m_created, &m_modified, nullptr));
    // The record keeps the low 32 bits; an unreadable size (-1) stays -1.
    m_size = static_cast<int32_t>(static_cast<uint32_t>(file.GetSize()));
}

_VfDCFImportedFile::_VfDCFImportedFile(const XpString& relativePath, const XpDateTime& created,
                                       const XpDateTime& modified, int64_t size)
    : m_path(relativePath), m_created(created), m_modified(modified),
      m_size(static_cast<int32_t>(static_cast<uint32_t>(size)))
{
}

_VfDCFImportedFile::~_VfDCFImportedFile() = default;

XpResult _VfDCFImportedFile::Read(XpIniElement* dict)
{
    const KeyTexts& keys = Keys();
    // Each wide character is at least one byte of the path.
    if (ReadString(dict, keys.path, &m_path) &&
        (static_cast<size_t>(m_path.GetLength()) > kMaxPathBytes || XpNativePath(m_path).size() > kMaxPathBytes))
        m_path = XpString();
    ReadDate(dict, keys.modified, &m_modified);
    ReadDate(dict, keys.created, &m_created);
    int size = m_size;
    if (ReadInt(dict, keys.size, &size))
        m_size = size;
    return XP_OK;
}

XpResult _VfDCFImportedFile::Write(XpIniElement* dict)
{
    const KeyTexts& keys = Keys();
    WriteString(dict, keys.path, m_path);
    WriteDate(dict, keys.modified, m_modified);
    WriteDate(dict, keys.created, m_created);
    WriteInt(dict, keys.size, m_size);
    return XP_OK;
}

namespace {
// The order of RecordKeys().
enum RecordKey { kPathKey,
                 kModifiedKey,
                 kCreatedKey,
                 kSizeKey };
} // namespace

std::vector<XpString> _VfDCFImportedFile::RecordKeys()
{
    const KeyTexts& keys = Keys();
    return {keys.path, keys.modified, keys.created, keys.size};
}

// The rules of Read: a key of another kind, or a size beyond 32 bits, leaves
// its field as it was; a path too long leaves it empty.
void _VfDCFImportedFile::Read(const XpIniRecordValue* values)
{
    const XpIniRecordValue& path = values[kPathKey];
    if (path.present && path.type == XP_INI_STRING)
        m_path = path.tooLong ? XpString() : XpString(path.text);
    for (auto [key, field] : {std::pair{kModifiedKey, &m_modified}, std::pair{kCreatedKey, &m_created}}) {
        const XpIniRecordValue& date = values[key];
        if (date.present && date.type == XP_INI_DATE)
            *field = date.date;
    }
    const XpIniRecordValue& size = values[kSizeKey];
    if (size.present && size.type == XP_INI_INT && size.integer >= INT32_MIN && size.integer <= INT32_MAX)
        m_size = static_cast<int32_t>(size.integer);
}

bool _VfDCFImportedFile::operator==(const _VfDCFImportedFile& other) const
{
    return m_path == other.m_path && m_created == other.m_created && m_modified == other.m_modified &&
           m_size == other.m_size;
}

VfDCFImportHistory::VfDCFImportHistory() = default;

VfDCFImportHistory::VfDCFImportHistory(const XpString& name) : m_name(name)
{
}

VfDCFImportHistory::~VfDCFImportHistory() = default;

XpString VfDCFImportHistory::GetFilePath() const
{
    const XpString suite = GetAppDataPath(L"Vexa Corporation", L"Lumaroo", XpString(), true);
    // Without an application data folder the name alone would be taken from
    // the working folder.
    if (suite.IsEmpty())
        return XpString();
    const XpString folder = JoinPath(suite, L"Importer");
    if (!IsDirectory(folder))
        // A folder that cannot be made fails the save below, which answers it.
        XpIgnoreResult(XpFileOperation::CreateDirectoryTree(folder));
    return JoinPath(folder, m_name + L".xml");
}

XpResult VfDCFImportHistory::Load(const std::atomic<bool>* stop)
{
    if (m_name.IsEmpty())
        return XP_OK;
    m_unreadable = XP_OK;
    DictHolder dict{XpIniDict::Create()};
    if (!dict)
        return XP_E_OUT_OF_MEMORY;
    const XpString path = GetFilePath();
    const size_t first = m_records.size();
    // A key an element lacks keeps the value of the element before it.
    _VfDCFImportedFile record;
    bool begun = false;
    XpIniLoadOptions options;
    options.maxBytes = kMaxHistoryBytes;
    // Records written before a crash or a cut are still true.
    options.keepBeforeError = true;
    options.stop = stop;
    // Each element becomes a record as it is read: the file's tree is never
    // held whole beside the records.
    options.streamedArray = kImportedFiles;
    options.recordKeys = _VfDCFImportedFile::RecordKeys();
    // The program writes no longer text: one in a damaged file would cost
    // memory many times its size before its record could be dropped.
    options.maxTextBytes = kMaxPathBytes;
    options.onRecord = [this, &record, &begun, stop](const XpIniRecordValue* values) {
        // Tests of the whole program stop the run here, at its first record.
        if (!begun && stop)
            XfTestHold::AtMoment("HistoryLoad", *stop);
        begun = true;
        record.Read(values);
        // Without a path a record would match every file whose path could
        // not be made; a path too long reads as none.  Of one folded path
        // only the first is kept: it is the one an update changes, and any
        // record matches, so a dropped one can only make a second copy,
        // never a skipped one.
        if (!record.GetPath().IsEmpty())
            AppendIfNew(record);
    };
    XpResult result = XP_E_OUT_OF_MEMORY;
    try {
        // Not a second open: the size only sizes the tables.
        const int64_t bytes = GetFileSizeByPath(path.GetString());
        if (bytes > 0 && static_cast<uint64_t>(bytes) <= kMaxHistoryBytes) {
            const size_t expected = first + static_cast<size_t>(static_cast<uint64_t>(bytes) / kBytesPerRecord);
            m_records.reserve(expected);
            m_byFoldedPath.Reserve(expected);
        }
        result = dict->LoadWithOptions(path.GetString(), options);
    } catch (const std::bad_alloc&) {
    }
    if (IsUnreadableResult(result)) {
        DropFrom(first);
        m_unreadable = result;
    }
    return result;
}

// The file is written record by record as the records are turned into
// text: a history of many records is never held a second time, as a tree
// or as the file's text.
XpResult VfDCFImportHistory::WriteRecords(const XpString& path)
{
    XpFileReplacement file;
    if (XpFailed(file.Begin(XpNativePath(path))))
        return PlistSaveError(XP_E_XML_IO, path.GetString());
    XpPlistWriter writer([&file](std::string_view bytes) { return XpSucceeded(file.Write(bytes.data(), bytes.size())); });
    writer.BeginDocument();
    writer.BeginDict();
    writer.Key(kImportedFiles);
    writer.BeginArray();
    for (_VfDCFImportedFile& record : m_records) {
        if (writer.Failed())
            break;
        // Each record through the tree of its four keys, so that its text
        // is the one a saved tree gives.
        DictHolder dict{XpIniDict::Create()};
        if (!dict)
            return XP_E_OUT_OF_MEMORY;
        // A record writes its four keys and answers 0.
        XpIgnoreResult(record.Write(dict.get()));
        writer.Dict(*dict);
    }
    writer.EndArray();
    writer.EndDict();
    const XpResult written = writer.EndDocument();
    if (written == XP_E_XML_IO || (XpSucceeded(written) && XpFailed(file.Commit())))
        return PlistSaveError(XP_E_XML_IO, path.GetString());
    return written;
}

XpResult VfDCFImportHistory::Save()
{
    if (m_name.IsEmpty())
        return XP_OK;
    // A history that is there but could not be read would be lost.
    if (XpFailed(m_unreadable))
        return m_unreadable;
    const XpString path = GetFilePath();
    const XpResult saved = WriteRecords(path);
    if (XpFailed(saved))
        return saved;
    // A failed registration only leaves the file to a reset by hand.
    XpIgnoreResult(CleanSlateRegistry(L"Lumaroo").AddToList(L"ImportHistory", L"Delete", path));
    return XP_OK;
}

VfDCFImportHistory::Walk::Walk(const VfDCFImportHistory& history) : m_history(history)
{
    m_history.m_walking = true;
    m_history.m_folder = Folder();
}

VfDCFImportHistory::Walk::~Walk()
{
    m_history.m_walking = false;
    m_history.m_folder = Folder();
}

// The same record the path alone gives, with the folder's work done once
// per folder during a walk.
_VfDCFImportedFile VfDCFImportHistory::Examine(const XpString& path) const
{
    if (!m_walking)
        return _VfDCFImportedFile(path);
    XpFileFacts facts;
    XpString relative;
    if (!LookAt(XpNativePath(path), m_folder, &facts, &relative))
        return _VfDCFImportedFile(path);
    return _VfDCFImportedFile(relative, facts.created, facts.modified, facts.size);
}

// One look at the file; its folder's work is done again only when `folder`
// is not the path's.  `relative` stays empty when the resolved path is not
// below its volume root.
bool VfDCFImportHistory::LookAt(const std::string& native, Folder& folder, XpFileFacts* facts,
                                XpString* relative) const
{
    const size_t slash = native.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : native.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::string folderPath = native.substr(0, slash == 0 ? 1 : slash);
    if (folderPath != folder.native) {
        folder.native = folderPath;
        folder.resolved = ResolvePathNative(folderPath);
        folder.volumeRoot = folder.resolved.empty() ? std::string() : VolumeRootOfNative(folder.resolved);
        folder.reliableBirthTime = XpHasReliableBirthTime(folderPath);
    }
    if (XpFailed(XpReadFileFacts(native, folder.reliableBirthTime, facts)) || !facts->standsAlone ||
        folder.resolved.empty())
        return false;
    std::string resolved = folder.resolved;
    if (resolved.back() != '/')
        resolved += '/';
    resolved += name;
    const std::string& root = folder.volumeRoot;
    if (!root.empty() && resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0) {
        std::string text = resolved.substr(root.size());
        std::replace(text.begin(), text.end(), '/', '\\');
        *relative = XpPathFromNative(text);
    }
    return true;
}

bool VfDCFImportHistory::IsImported(const XpString& path) const
{
    const _VfDCFImportedFile probe = Examine(path);
    // Two unreadable files would compare equal: invalid dates are equal.
    if (!probe.HasTimes() || probe.GetPath().IsEmpty())
        return false;
    // A path's record is the one of its folded path.
    const size_t found = FindFolded(probe.GetPath());
    return found != SIZE_MAX && m_records[found] == probe;
}

bool VfDCFImportHistory::IsDCFObjImported(const XpSharedPtr<XpAbstractFSObj>& object) const
{
    if (!object)
        return false;
    if (object->IsFile())
        return IsImported(object->GetPath());
    const XpSharedPtr<XpAbstractDir> dir = XpDynamicPointerCast<XpAbstractDir>(object);
    if (!dir || XpFailed(dir->BeginEnum(XP_ENUM_ALL, XpString())))
        return false;
    bool imported = true;
    while (imported) {
        const XpSharedPtr<XpAbstractFSObj> file = dir->Next();
        if (!file)
            break;
        imported = IsImported(file->GetPath());
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(dir->EndEnum());
    return imported;
}

XpResult VfDCFImportHistory::AddOrUpdate(const XpString& path)
{
    const _VfDCFImportedFile record = Examine(path);
    if (record.GetPath().IsEmpty())
        return XP_OK;
    AddOrReplace(record);
    return XP_OK;
}

// The record is made of the very look that found the file unchanged: facts
// read apart from the check could be those of a version written since.
XpResult VfDCFImportHistory::AddOrUpdateIfUnchanged(const XpString& path, const XpFileIdentity& read)
{
    if (!read.known)
        return XP_E_FILE_INVALID;
    Folder own;
    XpFileFacts facts;
    XpString relative;
    const bool looked = LookAt(XpNativePath(path), m_walking ? m_folder : own, &facts, &relative);
    // An empty path would stand for any file that cannot be placed.
    if (!looked || facts.identity != read || relative.IsEmpty())
        return XP_E_FILE_INVALID;
    AddOrReplace(_VfDCFImportedFile(relative, facts.created, facts.modified, facts.size));
    return XP_OK;
}

size_t VfDCFImportHistory::FindFolded(const XpString& path) const
{
    const uint32_t found = m_byFoldedPath.Find(
        FoldedPathHash(path), [&](uint32_t index) { return EqualFolded(m_records[index].GetPath(), path); });
    return found == PathIndex::kNone ? SIZE_MAX : found;
}

size_t VfDCFImportHistory::AppendIfNew(const _VfDCFImportedFile& record)
{
    const XpString& path = record.GetPath();
    const auto index = static_cast<uint32_t>(m_records.size());
    // The record goes in first: a table that then fails to grow names no
    // index without a record.
    m_records.push_back(record);
    const uint32_t found = m_byFoldedPath.FindOrInsert(
        FoldedPathHash(path), index, [&](uint32_t held) { return EqualFolded(m_records[held].GetPath(), path); });
    if (found == PathIndex::kNone)
        return SIZE_MAX;
    m_records.pop_back();
    return found;
}

// The folded path stays the same, and with it the record's place in the
// look-ups; the exact one may change case.
void VfDCFImportHistory::AddOrReplace(const _VfDCFImportedFile& record)
{
    const size_t held = AppendIfNew(record);
    if (held != SIZE_MAX)
        m_records[held] = record;
}

void VfDCFImportHistory::DropFrom(size_t first)
{
    // Indexed again from the records kept: this runs when memory ran out,
    // and the table does not grow doing it.
    m_byFoldedPath.Clear();
    for (size_t i = 0; i < first && i < m_records.size(); ++i)
        m_byFoldedPath.Insert(FoldedPathHash(m_records[i].GetPath()), static_cast<uint32_t>(i));
    m_records.resize(std::min(first, m_records.size()));
}

// Fibonacci hashing spreads hashes that differ in few bits over the table.
size_t VfDCFImportHistory::PathIndex::Home(uint32_t hash) const
{
    return static_cast<size_t>(static_cast<uint32_t>(hash * 2654435769u) >> m_shift);
}

void VfDCFImportHistory::PathIndex::Reserve(size_t count)
{
    // At most half full: probes stay short.
    if (count * 2 > m_slots.size())
        Rehash(count * 2);
}

void VfDCFImportHistory::PathIndex::Rehash(size_t wanted)
{
    size_t slots = 16;
    int shift = 28;
    while (slots < wanted) {
        slots *= 2;
        --shift;
    }
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    m_shift = shift;
    m_count = 0;
    for (const Slot& slot : old) {
        if (slot.index != kNone)
            Insert(slot.hash, slot.index);
    }
}

void VfDCFImportHistory::PathIndex::Insert(uint32_t hash, uint32_t index)
{
    Reserve(m_count + 1);
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(hash);
    while (m_slots[i].index != kNone)
        i = (i + 1) & mask;
    m_slots[i] = {hash, index};
    ++m_count;
}

void VfDCFImportHistory::PathIndex::Clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot());
    m_count = 0;
}
