#include "media/dcf/XpDCFObj.h"

#include "media/dcf/XpDCFDir.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"

#include <set>
#include <string>

namespace {

constexpr int kHighestCopyNumber = 9999;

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
void DeleteReserved(const std::vector<XpString>& names)
{
    for (const XpString& name : names) {
        if (name.IsEmpty())
            continue;
        if (XpFileOperation::DeleteFile(name, false, false, nullptr) != XP_OK)
            break;
    }
}

} // namespace

XpDCFObj::XpDCFObj() = default;

XpDCFObj::~XpDCFObj() = default;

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
    AddFilePath(GetMpegExtensionPath().GetString());
    AddFilePath(GetTiffExtensionPath().GetString());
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
    EndEnum();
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
        return XpFormatChecker::GetTypeByContent(main->GetPath());
    for (const auto& file : m_files) {
        const MediaTypeCode type = XpFormatChecker::GetTypeByContent(file->GetPath());
        if (type != XP_MEDIA_UNKNOWN)
            return type;
    }
    return XP_MEDIA_UNKNOWN;
}

XpDateTime XpDCFObj::GetDate() const
{
    XpDateTime date;
    XpSharedPtr<XpAbstractFSObj> file = GetMainFile();
    if (!file)
        file = GetThumbnailFile();
    if (file)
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
    XpString relative;
    relative.Format(L"%s%s%s%03d%s%s%04d%s", root.GetString(), L"/", folderPrefix.GetString(), folderNumber, L"/",
                    filePrefix.GetString(), fileNumber, extension.GetString());
    const XpString volumeRoot = GetPathRoot(m_files.front()->GetPath());
    if (volumeRoot.IsEmpty())
        return XpString();
    const XpString path = JoinPath(volumeRoot, relative);
    return FileExists(path) ? path : XpString();
}

XpString XpDCFObj::GetMpegExtensionPath() const
{
    return GetExtensionFilePath(L"FXVEXA", L"MOMLV", L"DSC0", L".MPG");
}

XpString XpDCFObj::GetTiffExtensionPath() const
{
    return GetExtensionFilePath(L"FXVEXA", L"IMCIF", L"DSC0", L".TIF");
}

// One pass names every file with the number `number` (0: its own name).  A
// file whose name equals, ignoring case, one this pass already gave (a
// companion TIFF beside a TIFF of the same name) takes the next number the
// pass has not used, so that no pass can clash with itself.
XpResult XpDCFObj::ReservePass(std::vector<XpString>* names, const XpString& destFolder, int number)
{
    names->clear();
    std::set<std::wstring> given;
    std::set<int> usedNumbers {number};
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
            if (own > kHighestCopyNumber) {
                DeleteReserved(*names);
                names->clear();
                return XP_E_EXISTS;
            }
            usedNumbers.insert(own);
            name = NumberedName(fileName, own);
        }
        const XpString path = JoinPath(destFolder, name);
        const XpResult created = XpFileOperation::CreateNewFile(path);
        if (created != XP_OK) {
            DeleteReserved(*names);
            names->clear();
            return created;
        }
        given.insert(FoldAscii(name));
        names->push_back(path);
    }
    return XP_OK;
}

XpResult XpDCFObj::ReserveDestinationNames(std::vector<XpString>* names, const XpString& destFolder)
{
    if (!names)
        return XP_E_INVALID_ARG;
    XpResult result = ReservePass(names, destFolder, 0);
    // Bounded: a folder that holds every numbered name ends the search.
    for (int number = 1; result == XP_E_EXISTS; ++number) {
        if (number > kHighestCopyNumber)
            return XP_E_EXISTS;
        result = ReservePass(names, destFolder, number);
    }
    return result;
}

XpResult XpDCFObj::CopyFiles(const std::vector<XpString>& names)
{
    // Its own index: GetSize, called from OnProgress, moves the enumeration
    // cursor.
    for (size_t i = 0; i < m_files.size(); ++i) {
        const XpSharedPtr<XpAbstractFile> file = XpDynamicPointerCast<XpAbstractFile>(m_files[i]);
        if (!file)
            continue;
        XpResult r = file->Open(XP_FILE_READ);
        if (r != XP_OK)
            return r;
        r = XpFileOperation::CopyFileData(file.Get(), names[i], m_callerObserver ? this : nullptr);
        file->Close();
        if (r != XP_OK)
            return r;
        const int64_t size = file->GetSize();
        if (size > 0)
            m_bytesDone += uint64_t(size);
        m_copied.push_back(names[i]);
    }
    return XP_OK;
}

XpResult XpDCFObj::CopyTo(const XpString& destFolder, IXpFileOpProgressObserver* observer)
{
    std::vector<XpString> names;
    XpResult result = ReserveDestinationNames(&names, destFolder);
    m_bytesDone = 0;
    m_callerObserver = observer;
    const size_t copiedBefore = m_copied.size();
    if (result == XP_OK)
        result = CopyFiles(names);
    if (result != XP_OK) {
        for (const XpString& name : names)
            if (!name.IsEmpty())
                XpFileOperation::Delete(name, false);
        // Paths of an earlier successful copy stay known to the caller.
        m_copied.resize(copiedBefore);
    }
    m_bytesDone = 0;
    m_callerObserver = nullptr;
    return result;
}

bool XpDCFObj::OnProgress(double filePercent)
{
    const int64_t total = GetSize();
    double combined = 0.0;
    if (total > 0) {
        const int64_t current = GetFileSizeByPath(source.GetString());
        const double currentSize = current > 0 ? double(current) : 0.0;
        combined = (currentSize * filePercent * 0.01 + double(m_bytesDone)) / double(total) * 100.0;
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
    EndEnum();
    return result;
}
