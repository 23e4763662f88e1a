/*
 * Default behaviour for file-system objects, built on the calls that derived classes supply. The
 * getters for a single time go through GetTimes, while a folder's size and child count come from
 * walking it with BeginEnum, Next and EndEnum. Both walks run on the folder object itself, whose
 * filter fields hold one set of conditions at a time.
 */
#include "platform/files/XpAbstractFSObj.h"

#include "platform/time/XpDateTime.h"

XpAbstractFSObj::~XpAbstractFSObj() = default;

XpResult XpAbstractFSObj::SetPath(const XpString& path)
{
    m_path = path;
    return XP_OK;
}

XpString XpAbstractFSObj::GetPath() const
{
    return m_path;
}

// GetTimes has to accept null for the times not wanted; its failure becomes a default-constructed
// date.
XpDateTime XpAbstractFSObj::GetCreationTime()
{
    XpDateTime t;
    if (GetTimes(&t, nullptr, nullptr) != XP_OK)
        return XpDateTime();
    return t;
}

XpDateTime XpAbstractFSObj::GetModificationTime()
{
    XpDateTime t;
    if (GetTimes(nullptr, &t, nullptr) != XP_OK)
        return XpDateTime();
    return t;
}

XpDateTime XpAbstractFSObj::GetAccessTime()
{
    XpDateTime t;
    if (GetTimes(nullptr, nullptr, &t) != XP_OK)
        return XpDateTime();
    return t;
}

XpResult XpAbstractFSObj::SetTimes(const XpDateTime*, const XpDateTime*, const XpDateTime*)
{
    return XP_E_NOT_SUPPORTED;
}

XpAbstractDir::~XpAbstractDir() = default;

// Entries with a negative size are left out, so 100, -1 and 50 add up to 150. A result of -1 means
// the walk could not start.
int64_t XpAbstractDir::GetSize()
{
    if (BeginEnum(XP_ENUM_ALL, XpString()) != XP_OK)
        return -1;
    int64_t total = 0;
    while (XpSharedPtr<XpAbstractFSObj> entry = Next()) {
        const int64_t size = entry->GetSize();
        if (size > 0)
            total += size;
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
    return total;
}

// Two files and a folder holding three files give 6 when recursive, otherwise 3.
uint64_t XpAbstractDir::CountChildren(bool recursive)
{
    if (BeginEnum(XP_ENUM_ALL, XpString()) != XP_OK)
        return 0;
    uint64_t count = 0;
    while (XpSharedPtr<XpAbstractFSObj> entry = Next()) {
        ++count;
        if (!recursive || !entry->IsDir())
            continue;
        if (XpSharedPtr<XpAbstractDir> dir = XpDynamicPointerCast<XpAbstractDir>(entry))
            count += dir->CountChildren(true);
    }
    // Ending a walk only releases its handle.
    XpIgnoreResult(EndEnum());
    return count;
}

// The kind is tested first, then at most one name rule: equals goes before starts, and starts
// before ends.
bool XpAbstractDir::Accept(bool isDirectory, const XpString& name)
{
    if (!isDirectory && !(m_flags & XP_ENUM_FILES))
        return false;
    if (isDirectory && !(m_flags & XP_ENUM_DIRS))
        return false;
    if (m_flags & XP_ENUM_NAME_EQUALS)
        return name == m_pattern;
    if (m_flags & XP_ENUM_NAME_STARTS)
        return name.Left(m_patternLength) == m_pattern;
    if (m_flags & XP_ENUM_NAME_ENDS)
        return name.Right(m_patternLength) == m_pattern;
    return true;
}
