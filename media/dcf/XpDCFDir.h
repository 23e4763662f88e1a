#pragma once
// The DCF layout of camera media (DCF 2.0): a root folder ("DCIM", "MP_ROOT"
// or "FXVEXA") holding numbered folders, which hold numbered files.  A root
// is walked folder by folder; each group of files of one folder that share a
// file number is handed out as one XpDCFObj.

#include "platform/files/XpAbstractFSObj.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

class XpDir;
class XpDCFObj;

enum : int {
    XP_DCF_ROOT_DCIM = 0,
    XP_DCF_ROOT_MP_ROOT = 1,
    XP_DCF_ROOT_FXVEXA = 2,
};

bool IsDCFNameChar(wchar_t ch);
// True for the empty text.
bool IsDCFNameText(const XpString& text);
// Eight DCF characters, the first three digits from 100.
bool IsDCFDirName(const XpString& name);
// Eight DCF characters, the last four digits and not "0000".
bool IsDCFFileName(const XpString& baseName);
// The numbers are read without checking: callers check the name first.
int GetDCFDirNumber(const XpString& name);
int GetDCFFileNumber(const XpString& baseName);

XpString GetDCFRootName(int kind);
XpString GetDCFRootPath(const XpString& folder, int kind);
bool HasDCFRoot(const XpString& volumePath);

class XpDCFDir : public XpAbstractDir
{
public:
    explicit XpDCFDir(XpSharedPtr<XpAbstractDir> dir);
    ~XpDCFDir() override;

    XpString GetPath() const override;
    XpString GetTitle() const override;
    [[nodiscard]] XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    bool IsReadOnly() override;
    bool IsHidden() override;
    [[nodiscard]] XpResult BeginEnum(int flags, const XpString& pattern) override;
    XpSharedPtr<XpAbstractFSObj> Next() override;
    [[nodiscard]] XpResult EndEnum() override;

    int GetNumber() const;
    [[nodiscard]] XpResult ScanFiles();
    XpSharedPtr<XpDCFObj> NextObject();
    [[nodiscard]] XpResult ClearFiles();
    // The highest file number of the folder (0 for none); -1 when it cannot
    // be read for another reason than being missing.
    int GetMaxFileNumber();

private:
    XpSharedPtr<XpAbstractDir> m_dir;
    std::deque<XpSharedPtr<XpAbstractFSObj>> m_files;
};

class XpDCFRootDir : public XpAbstractDir
{
public:
    explicit XpDCFRootDir(XpSharedPtr<XpAbstractFSObj> folder);
    ~XpDCFRootDir() override;

    XpString GetPath() const override;
    XpString GetTitle() const override;
    [[nodiscard]] XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    bool IsReadOnly() override;
    bool IsHidden() override;
    [[nodiscard]] XpResult BeginEnum(int flags, const XpString& pattern) override;
    XpSharedPtr<XpAbstractFSObj> Next() override;
    [[nodiscard]] XpResult EndEnum() override;

    // One walk over the objects of every folder whose number is unique.
    [[nodiscard]] XpResult BeginObjectScan();
    XpSharedPtr<XpDCFObj> NextObject();
    [[nodiscard]] XpResult EndObjectScan();

    [[nodiscard]] XpResult ScanFolders();
    XpSharedPtr<XpDCFDir> NextUsableFolder();
    [[nodiscard]] XpResult ClearFolders();

    // Numbering of a file to be stored on the volume.
    int GetNextFolderNumber() const;
    XpString GetFolderPath(int number, const wchar_t* suffix);
    XpString FindFolderForNewFile(int* folderNumber, int* fileNumber, bool searchAll, int64_t maxEntries,
                                  const wchar_t* suffix);
    XpString FindFolderWithFreeNumber(int* folderNumber, int* fileNumber, int64_t maxEntries,
                                      const wchar_t* suffix);

private:
    XpAbstractDir* WrappedDir() const;

    XpSharedPtr<XpAbstractFSObj> m_folder;
    std::array<uint32_t, 1000> m_usage{};
    std::vector<XpSharedPtr<XpDCFDir>> m_folders;
    size_t m_cursor = 0;
    XpSharedPtr<XpDCFDir> m_current;
};

XpSharedPtr<XpDCFRootDir> FindDCFRoot(XpDir* folder, int kind);
XpSharedPtr<XpDCFRootDir> OpenDcimRoot(const XpString& volumePath, bool create);
XpSharedPtr<XpDCFRootDir> OpenMpRoot(const XpString& volumePath, bool create);

int GetEntryDCFFileNumber(const XpSharedPtr<XpAbstractFSObj>& entry);
// The sort order of a folder's files: by file number.
bool CompareDCFFileNumber(const XpSharedPtr<XpAbstractFSObj>& a, const XpSharedPtr<XpAbstractFSObj>& b);
