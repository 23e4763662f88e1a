#include "importer/engine/VfDCFImportHistory.h"

#include "importer/engine/CleanSlateRegistry.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/folders/XpSpecialFolder.h"
#include "platform/ini/XpIniElement.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"

#include <algorithm>
#include <memory>

namespace {

const wchar_t kImportedFiles[] = L"ImportedFiles";
const wchar_t kPath[] = L"Path";
const wchar_t kModified[] = L"Modified";
const wchar_t kCreated[] = L"Created";
const wchar_t kSize[] = L"Size";

struct DictReleaser
{
    void operator()(XpIniDict* dict) const { XpIniDict::Release(dict); }
};
using DictHolder = std::unique_ptr<XpIniDict, DictReleaser>;

std::wstring Key(const XpString& text)
{
    return std::wstring(text.View());
}

// Card file names are ASCII; folding only ASCII keeps the match independent
// of the locale a thread runs in.
std::wstring FoldedKey(const XpString& text)
{
    std::wstring key(text.View());
    for (wchar_t& c : key) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return key;
}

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
    file.GetTimes(&m_created, &m_modified, nullptr);
    // The record keeps the low 32 bits; an unreadable size (-1) stays -1.
    m_size = static_cast<int32_t>(static_cast<uint32_t>(file.GetSize()));
}

_VfDCFImportedFile::~_VfDCFImportedFile() = default;

XpResult _VfDCFImportedFile::Read(XpIniElement* dict)
{
    ReadString(dict, kPath, &m_path);
    ReadDate(dict, kModified, &m_modified);
    ReadDate(dict, kCreated, &m_created);
    int size = m_size;
    if (ReadInt(dict, kSize, &size))
        m_size = size;
    return XP_OK;
}

XpResult _VfDCFImportedFile::Write(XpIniElement* dict)
{
    WriteString(dict, kPath, m_path);
    WriteDate(dict, kModified, m_modified);
    WriteDate(dict, kCreated, m_created);
    WriteInt(dict, kSize, m_size);
    return XP_OK;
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
        XpFileOperation::CreateDirectoryTree(folder);
    return JoinPath(folder, m_name + L".xml");
}

XpResult VfDCFImportHistory::Load()
{
    if (m_name.IsEmpty())
        return XP_OK;
    m_unreadable = XP_OK;
    DictHolder dict{XpIniDict::Create()};
    if (!dict)
        return XP_E_OUT_OF_MEMORY;
    XpIniLoadOptions options;
    options.maxBytes = kMaxHistoryBytes;
    // Records written before a crash or a cut are still true.
    options.keepBeforeError = true;
    const XpResult result = dict->LoadWithOptions(GetFilePath().GetString(), options);
    if (IsUnreadableResult(result)) {
        m_unreadable = result;
        return result;
    }
    if (XpIniElement* files = dict->GetElement(kImportedFiles)) {
        // One record for every element: a key an element lacks keeps the
        // value of the element before it.
        _VfDCFImportedFile record;
        // One allocation per table instead of a rehash every doubling: a
        // history of a busy card holds 100,000 records.
        const size_t count = m_records.size() + static_cast<size_t>(std::max(files->GetCount(), 0));
        m_records.reserve(count);
        m_byPath.reserve(count);
        m_byFoldedPath.reserve(count);
        for (int i = 0; i < files->GetCount(); ++i) {
            XpIniElement* element = files->GetAt(i);
            if (!element)
                continue;
            record.Read(element);
            Append(record);
        }
    }
    return result;
}

XpResult VfDCFImportHistory::Save()
{
    if (m_name.IsEmpty())
        return XP_OK;
    // A history that is there but could not be read would be lost.
    if (XpFailed(m_unreadable))
        return m_unreadable;
    DictHolder dict{XpIniDict::Create()};
    if (!dict)
        return XP_E_OUT_OF_MEMORY;
    if (XpSucceeded(dict->Add(kImportedFiles, XP_INI_ARRAY, 0))) {
        XpIniElement* files = dict->GetElement(kImportedFiles);
        for (_VfDCFImportedFile& record : m_records) {
            if (XpFailed(files->InsertAt(-1, XP_INI_DICT, 0)))
                return XP_E_OUT_OF_MEMORY;
            record.Write(files->GetAt(files->GetCount() - 1));
        }
    }
    const XpString path = GetFilePath();
    const XpResult saved = dict->Save(path.GetString());
    if (XpFailed(saved))
        return saved;
    CleanSlateRegistry(L"Lumaroo").AddToList(L"ImportHistory", L"Delete", path);
    return XP_OK;
}

bool VfDCFImportHistory::IsImported(const XpString& path) const
{
    const _VfDCFImportedFile probe(path);
    // Two unreadable files would compare equal: invalid dates are equal.
    if (!probe.HasTimes())
        return false;
    const auto found = m_byPath.find(Key(probe.GetPath()));
    if (found == m_byPath.end())
        return false;
    for (size_t index : found->second) {
        if (m_records[index] == probe)
            return true;
    }
    return false;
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
    dir->EndEnum();
    return imported;
}

XpResult VfDCFImportHistory::AddOrUpdate(const XpString& path)
{
    const _VfDCFImportedFile record(path);
    const auto found = m_byFoldedPath.find(FoldedKey(record.GetPath()));
    if (found == m_byFoldedPath.end())
        Append(record);
    else
        Replace(found->second, record);
    return XP_OK;
}

void VfDCFImportHistory::Append(const _VfDCFImportedFile& record)
{
    const size_t index = m_records.size();
    m_records.push_back(record);
    m_byPath[Key(record.GetPath())].push_back(index);
    m_byFoldedPath.emplace(FoldedKey(record.GetPath()), index);
}

// The folded path stays the same; the exact one may change case.
void VfDCFImportHistory::Replace(size_t index, const _VfDCFImportedFile& record)
{
    const std::wstring oldKey = Key(m_records[index].GetPath());
    std::vector<size_t>& oldList = m_byPath[oldKey];
    std::erase(oldList, index);
    if (oldList.empty())
        m_byPath.erase(oldKey);
    m_records[index] = record;
    m_byPath[Key(record.GetPath())].push_back(index);
}
