#pragma once
// The file-system object model: anything with a path (a file, a folder, a
// volume, a stream), and folders that hand out their entries through a filter.

#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"

#include <cstdint>

class XpDateTime;

class XpAbstractFSObj
{
public:
    XpAbstractFSObj() = default;
    XpAbstractFSObj(const XpAbstractFSObj&) = default;
    XpAbstractFSObj& operator=(const XpAbstractFSObj&) = default;
    virtual ~XpAbstractFSObj();

    [[nodiscard]] virtual XpResult SetPath(const XpString& path);
    virtual XpString GetPath() const;
    virtual XpString GetTitle() const = 0;
    virtual int64_t GetSize() = 0;
    [[nodiscard]] virtual XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) = 0;
    virtual XpDateTime GetCreationTime();
    virtual XpDateTime GetModificationTime();
    virtual XpDateTime GetAccessTime();
    [[nodiscard]] virtual XpResult SetTimes(const XpDateTime* created, const XpDateTime* modified, const XpDateTime* accessed);
    virtual bool IsReadOnly() = 0;
    virtual bool IsHidden() = 0;
    virtual bool IsFile() = 0;
    virtual bool IsDir() = 0;

protected:
    XpString m_path;
};

// Enumeration flags of XpAbstractDir::BeginEnum.
enum : int {
    XP_ENUM_DIRS = 0x1,
    XP_ENUM_FILES = 0x2,
    XP_ENUM_ALL = 0x3,
    XP_ENUM_NAME_EQUALS = 0x100,
    XP_ENUM_NAME_STARTS = 0x200,
    XP_ENUM_NAME_ENDS = 0x400,
    // Every entry as it stands: links and special files come as files, folders
    // of other mounts as folders.  Only removal wants them; every other walk
    // sees regular files and the folders of the same mount.
    XP_ENUM_EVERY_ENTRY = 0x1000,
};

class XpAbstractDir : public XpAbstractFSObj
{
public:
    XpAbstractDir() = default;
    ~XpAbstractDir() override;

    int64_t GetSize() override;
    bool IsFile() override { return false; }
    bool IsDir() override { return true; }

    [[nodiscard]] virtual XpResult BeginEnum(int flags, const XpString& pattern) = 0;
    virtual XpSharedPtr<XpAbstractFSObj> Next() = 0;
    [[nodiscard]] virtual XpResult EndEnum() = 0;
    virtual uint64_t CountChildren(bool recursive);
    virtual bool Accept(bool isDirectory, const XpString& name);

protected:
    int m_flags = XP_ENUM_ALL;
    XpString m_pattern;
    int m_patternLength = 0;
};
