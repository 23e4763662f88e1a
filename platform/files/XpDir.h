#pragma once
// A folder on disk: its entries, filtered, each handed out as a new object
// (a folder as an XpDir, anything else as an XpFile).  Links are never
// followed: a symbolic link to a folder is handed out as a file.

#include "platform/files/XpAbstractFSObj.h"

#include <memory>

class XpDir : public XpAbstractDir
{
public:
    explicit XpDir(const XpString& path);
    XpDir(const XpDir&) = delete;
    XpDir& operator=(const XpDir&) = delete;
    ~XpDir() override;

    XpString GetTitle() const override;
    [[nodiscard]] XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    bool IsReadOnly() override;
    bool IsHidden() override;

    [[nodiscard]] XpResult BeginEnum(int flags, const XpString& pattern) override;
    XpSharedPtr<XpAbstractFSObj> Next() override;
    [[nodiscard]] XpResult EndEnum() override;

    // As for any folder, a sub-folder that cannot be read adds nothing.  But
    // a walk that meets an entry whose path is too long for the system
    // answers the path-length error (GetSize -1, CountChildren 0): the part
    // below it would otherwise be left out unnoticed.
    int64_t GetSize() override;
    uint64_t CountChildren(bool recursive) override;
    // The result of the last GetSize or CountChildren.
    [[nodiscard]] XpResult GetWalkResult() const { return m_walkResult; }

private:
    struct FindRecord;
    struct WalkTotals;
    void Advance();
    [[nodiscard]] XpResult Walk(bool recursive, bool sizes, WalkTotals* totals);
    [[nodiscard]] XpResult AddEntries(bool recursive, bool sizes, WalkTotals* totals);

    std::unique_ptr<FindRecord> m_find;
    XpResult m_walkResult = XP_OK;
};
