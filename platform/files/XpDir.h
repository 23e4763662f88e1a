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
    XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    bool IsReadOnly() override;
    bool IsHidden() override;

    XpResult BeginEnum(int flags, const XpString& pattern) override;
    XpSharedPtr<XpAbstractFSObj> Next() override;
    XpResult EndEnum() override;

private:
    struct FindRecord;
    void Advance();

    std::unique_ptr<FindRecord> m_find;
};
