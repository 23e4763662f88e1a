/*
 * Loads and stores the importer's settings under a versioned registry key and derives from them
 * where a run's files go. Load settles the destination root first and then picks a dated subfolder
 * name still free under it; GetDestinationFolder joins the two. Save writes back the switches and
 * the root but not the subfolder name, which each Load chooses anew.
 */
#include "importer/engine/VfDCFImportConfig.h"

#include "platform/paths/XpPath.h"
#include "platform/registry/XpRegistry.h"
#include "platform/suite/XpSuiteLocations.h"
#include "platform/time/XpDateTime.h"

#include <climits>
#include <memory>

namespace {

const wchar_t kMachineKey[] = L"Software\\Vexa Corporation\\Lumaroo\\Importer\\DCF";

const wchar_t kAutomaticImport[] = L"AutomaticImport";
// The stored name keeps its spelling: earlier settings are read by it.
const wchar_t kDifferantialImport[] = L"DifferantialImport";
const wchar_t kRemoveAfterImport[] = L"RemoveAfterImport";
const wchar_t kDestDir[] = L"DestDir";

struct RegistryCloser
{
    void operator()(XpRegistry* key) const { XpRegistry::Destroy(key); }
};
using KeyHolder = std::unique_ptr<XpRegistry, RegistryCloser>;

// Today's short date with every character a file name cannot hold made "-":
// a date format with slashes gives "2006-05-01".
XpString DateFolderText()
{
    XpString text = XpDateTime::GetCurrentTime().FormatDate(0);
    const XpString invalid = GetInvalidFileNameChars();
    XpString name;
    // A slash left in the text would split it into nested folders once it is joined to the
    // destination root.
    for (int32_t i = 0; i < text.GetLength(); ++i)
        name += invalid.Find(text[i]) >= 0 ? L'-' : text[i];
    return name;
}

} // namespace

// CurrentVersion is read from the machine key, then the key of that name below it is opened: "2.0"
// gives a path ending in "DCF\2.0". The caller owns the result and releases it with
// XpRegistry::Destroy, as KeyHolder does.
XpRegistry* OpenImportConfigKey(int access)
{
    XpString version;
    {
        KeyHolder machine(XpRegistry::Create(kMachineKey, 1, 1));
        if (!machine)
            return nullptr;
        version = machine->ReadString(L"CurrentVersion", XpString());
    }
    // Without a version the path would name the machine key's own level: the
    // settings have no place then.
    if (version.IsEmpty())
        return nullptr;
    return XpRegistry::Create(XpString(kMachineKey) + L"\\" + version, 0, access);
}

VfDCFImportConfig::VfDCFImportConfig() : m_pathConverter(L"<MYDOCUMENTS>", L"<%08X%08X>")
{
}

VfDCFImportConfig::~VfDCFImportConfig() = default;

XpFilePathConverter& VfDCFImportConfig::GetPathConverter()
{
    return m_pathConverter;
}

const std::vector<MediaTypeCode>& VfDCFImportConfig::GetImportFileTypes()
{
    static const std::vector<MediaTypeCode> types = {
        XP_MEDIA_JPEG,
        XP_MEDIA_JPEG_MAKER_NOTE,
        XP_MEDIA_TIFF,
        XP_MEDIA_KPQ,
        XP_MEDIA_KPZ,
        XP_MEDIA_KPX,
        XP_MEDIA_KPX_OLD_MODEL,
        XP_MEDIA_KPX_OTHER_MODEL,
        XP_MEDIA_GIF,
        XP_MEDIA_AVI,
        XP_MEDIA_MPEG_PS,
    };
    return types;
}

void VfDCFImportConfig::SetSourceFolder(const XpString& path)
{
    m_sourceFolder = XpMakeShared<XpDir>(path);
}

XpString VfDCFImportConfig::GetDestinationFolder() const
{
    return JoinPath(m_destDir, m_subfolderName);
}

XpString VfDCFImportConfig::GetContentListPath() const
{
    return GetContentListPath({});
}

XpString VfDCFImportConfig::GetContentListPath(const std::function<void(const XpString&)>& beforeCreate) const
{
    // A path already set wins, and beforeCreate is not called then. Otherwise each call runs
    // CreateImportDataFile again and the path is not kept here, so a caller that needs it twice
    // has to hold on to it.
    if (!m_contentListPath.IsEmpty())
        return m_contentListPath;
    XpString path;
    CreateImportDataFile(&path, beforeCreate);
    return path;
}

XpResult VfDCFImportConfig::Load()
{
    // Without a key the answer stays XP_E_FAIL, yet the steps after the block still run, so a root
    // and a subfolder name are chosen all the same.
    XpResult result = XP_E_FAIL;
    if (KeyHolder key{OpenImportConfigKey(1)}) {
        m_automaticImport = key->ReadBool(kAutomaticImport, false);
        // A missing value means on; the false given to ReadBool matters only when the value
        // exists.
        m_differantialImport =
            key->HasValue(kDifferantialImport) ? key->ReadBool(kDifferantialImport, false) : true;
        m_removeAfterImport = key->ReadBool(kRemoveAfterImport, false);
        m_destDir = m_pathConverter.FromAlias(key->ReadString(kDestDir, XpString()));
        // A stored folder that is not a directory is dropped, which lets the default below take
        // its place.
        if (!IsDirectory(m_destDir))
            m_destDir = XpString();
        result = XP_OK;
    }
    if (m_destDir.IsEmpty())
        m_destDir = GetDefaultImportDestination();
    ChooseSubfolderName();
    return result;
}

XpResult VfDCFImportConfig::Save()
{
    KeyHolder key{OpenImportConfigKey(2)};
    if (!key)
        return XP_E_FAIL;
    // A value that cannot be stored keeps its old setting; the run uses the one in memory.
    XpIgnoreResult(key->WriteBool(kAutomaticImport, m_automaticImport));
    XpIgnoreResult(key->WriteBool(kDifferantialImport, m_differantialImport));
    XpIgnoreResult(key->WriteBool(kRemoveAfterImport, m_removeAfterImport));
    XpIgnoreResult(key->WriteString(kDestDir, m_pathConverter.ToAlias(m_destDir)));
    return XP_OK;
}

// The first of "<date>", "<date>(1)", "<date>(2)" ... that names nothing
// under the destination root yet.
void VfDCFImportConfig::ChooseSubfolderName()
{
    const XpString date = DateFolderText();
    XpString name = date;
    // The current name is tested before the next is made: with "2006-05-01" and "2006-05-01(1)"
    // present, the test at n = 3 ends the loop with "2006-05-01(2)". Each name is built from date,
    // so suffixes do not pile up, and the INT_MAX bound keeps n from overflowing.
    for (int n = 1; n < INT_MAX && PathExists(JoinPath(m_destDir, name), nullptr); ++n)
        name.Format(L"%s(%d)", date, n);
    m_subfolderName = name;
}
