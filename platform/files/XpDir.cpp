#include "platform/files/XpDir.h"

#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"

#include <cerrno>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>

struct XpDir::FindRecord
{
    FindRecord() = default;
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;
    ~FindRecord()
    {
        if (dir)
            ::closedir(dir);
    }

    DIR* dir = nullptr;
    std::string folder;
    XpString name;
    bool isDirectory = false;
    bool exhausted = false;
};

XpDir::XpDir(const XpString& path)
{
    SetPath(path);
}

XpDir::~XpDir()
{
    EndEnum();
}

XpString XpDir::GetTitle() const
{
    return GetBaseName(m_path);
}

XpResult XpDir::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    return GetPathTimes(m_path, created, modified, accessed);
}

bool XpDir::IsReadOnly()
{
    return IsReadOnlyFile(m_path);
}

bool XpDir::IsHidden()
{
    return IsHiddenFile(m_path);
}

XpResult XpDir::BeginEnum(int flags, const XpString& pattern)
{
    EndEnum();
    m_flags = flags;
    m_pattern = pattern;
    m_patternLength = pattern.GetLength();
    std::unique_ptr<FindRecord> find(new (std::nothrow) FindRecord);
    if (!find)
        return XP_E_OUT_OF_MEMORY;
    const XpString folder = m_path.IsEmpty() ? XpString(L".") : m_path;
    find->folder = XpNativePath(folder);
    find->dir = ::opendir(find->folder.c_str());
    if (!find->dir)
        return XpResultFromLastErrno(errno, find->folder.c_str());
    m_find = std::move(find);
    Advance();
    return XP_OK;
}

// Moves the record to the next entry that passes the filter; "." and ".."
// never do.
void XpDir::Advance()
{
    FindRecord& find = *m_find;
    while (const dirent* entry = ::readdir(find.dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            const std::string full = find.folder + "/" + name;
            isDirectory = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        XpString wide = XpPathFromNative(name);
        if (!Accept(isDirectory, wide))
            continue;
        find.name = wide;
        find.isDirectory = isDirectory;
        return;
    }
    find.exhausted = true;
}

XpSharedPtr<XpAbstractFSObj> XpDir::Next()
{
    if (!m_find || m_find->exhausted)
        return XpSharedPtr<XpAbstractFSObj>();
    const XpString path = JoinPath(m_path, m_find->name);
    XpSharedPtr<XpAbstractFSObj> entry;
    if (m_find->isDirectory)
        entry = XpSharedPtr<XpAbstractFSObj>(new XpDir(path));
    else
        entry = XpSharedPtr<XpAbstractFSObj>(new XpFile(path));
    Advance();
    return entry;
}

XpResult XpDir::EndEnum()
{
    if (!m_find)
        return XP_E_NO_OBJECT;
    m_find.reset();
    return XP_OK;
}
