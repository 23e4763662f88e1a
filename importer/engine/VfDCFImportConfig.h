#pragma once
// The settings of one import run: where from, where to (the destination root
// and the dated folder the run makes in it), the user's switches and those
// the start-up sets, the kinds of other files to take, and the content-list
// file.  The user's switches and the destination root persist per user under
// the importer's registry key; the root is kept in alias form so that it
// survives a moved documents folder or a remounted fixed volume.

#include "media/types/XpFormatChecker.h"
#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/files/XpDir.h"
#include "platform/text/XpString.h"
#include "platform/volumes/XpFilePathConverter.h"

#include <functional>
#include <vector>

class XpRegistry;

class VfDCFImportConfig
{
public:
    VfDCFImportConfig();
    virtual ~VfDCFImportConfig();
    VfDCFImportConfig(const VfDCFImportConfig&) = delete;
    VfDCFImportConfig& operator=(const VfDCFImportConfig&) = delete;

    virtual XpFilePathConverter& GetPathConverter();

    // The kinds of other files every import run takes, in the order the
    // start-up adds them.
    static const std::vector<MediaTypeCode>& GetImportFileTypes();

    // 0, or XP_E_FAIL without the importer's key; the dated folder name is
    // chosen either way.
    [[nodiscard]] XpResult Load();
    // 0, or XP_E_FAIL (nothing stored) without the importer's key.
    [[nodiscard]] XpResult Save();

    XpString GetDestDir() const { return m_destDir; }
    void SetDestDir(const XpString& path) { m_destDir = path; }
    XpString GetSubfolderName() const { return m_subfolderName; }
    void SetSubfolderName(const XpString& name) { m_subfolderName = name; }
    // The destination root joined with the dated folder's name.
    XpString GetDestinationFolder() const;

    bool GetRemoveAfterImport() const { return m_removeAfterImport; }
    void SetRemoveAfterImport(bool on) { m_removeAfterImport = on; }
    bool GetDifferantialImport() const { return m_differantialImport; }
    void SetDifferantialImport(bool on) { m_differantialImport = on; }
    bool GetAutomaticImport() const { return m_automaticImport; }
    void SetAutomaticImport(bool on) { m_automaticImport = on; }
    bool GetRollbackOnCancel() const { return m_rollbackOnCancel; }
    void SetRollbackOnCancel(bool on) { m_rollbackOnCancel = on; }
    bool GetImportNonDCFFiles() const { return m_importNonDCFFiles; }
    void SetImportNonDCFFiles(bool on) { m_importNonDCFFiles = on; }
    bool GetLaunchBrowser() const { return m_launchBrowser; }
    void SetLaunchBrowser(bool on) { m_launchBrowser = on; }

    XpSharedPtr<XpDir> GetSourceFolder() const { return m_sourceFolder; }
    void SetSourceFolder(const XpString& path);
    void SetSourceFolder(const XpSharedPtr<XpDir>& folder) { m_sourceFolder = folder; }

    std::vector<MediaTypeCode> GetFileTypes() const { return m_fileTypes; }
    void SetFileTypes(const std::vector<MediaTypeCode>& types) { m_fileTypes = types; }
    void AddFileType(MediaTypeCode code) { m_fileTypes.push_back(code); }

    void SetContentListPath(const XpString& path) { m_contentListPath = path; }
    // A list file was named (the caller's file, written in place).
    bool HasContentListPath() const { return !m_contentListPath.IsEmpty(); }
    // The path that was set; otherwise a new empty list file in the suite's
    // import-data folder, made anew by every call ("" when none can be made).
    XpString GetContentListPath() const;
    // The same, telling `beforeCreate` the name of a list about to be made.
    XpString GetContentListPath(const std::function<void(const XpString&)>& beforeCreate) const;

private:
    void ChooseSubfolderName();

    XpSharedPtr<XpDir> m_sourceFolder;
    XpString m_destDir;
    XpString m_subfolderName;
    bool m_removeAfterImport = false;
    bool m_differantialImport = true;
    bool m_automaticImport = false;
    bool m_rollbackOnCancel = true;
    bool m_importNonDCFFiles = false;
    std::vector<MediaTypeCode> m_fileTypes;
    XpString m_contentListPath;
    bool m_launchBrowser = true;
    XpFilePathConverter m_pathConverter;
};

// The user's key of the importer's settings, below the version the machine's
// key names; null when either cannot be opened.  `access` 1 reads, 2 writes.
// The caller releases it with XpRegistry::Destroy.
XpRegistry* OpenImportConfigKey(int access);
