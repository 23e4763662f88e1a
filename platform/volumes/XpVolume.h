#pragma once
// A mounted volume seen as a folder: its root is the mount point, and it
// answers what the importer needs to know about a card: its identifier, the
// kind of drive and media, the file system, space and cluster size.

#include "platform/files/XpDir.h"

#include <cstdint>
#include <vector>

enum XpFileSystemKind : int {
    XP_FILE_SYSTEM_OTHER = 0,
    XP_FILE_SYSTEM_FAT = 1,
    XP_FILE_SYSTEM_FAT32 = 2,
    XP_FILE_SYSTEM_NTFS = 3,
};

enum XpMediaKind : int {
    XP_MEDIA_OTHER = 0,
    XP_MEDIA_MEMORY_CARD = 1,
    XP_MEDIA_COMPACT_FLASH = 2,
    XP_MEDIA_DEVICE = 3,
};

class XpVolume : public XpDir
{
public:
    // The volume that holds `path`; its path is the mount point with one
    // trailing "/", spelled as the mount table spells it.
    explicit XpVolume(const XpString& path);
    ~XpVolume() override;

    // The label, else the mount point's last component.
    XpString GetTitle() const override;

    virtual XpString GetVolumeId();
    virtual bool IsRemovable();
    virtual bool IsRemote();
    virtual bool IsCDROM();
    virtual bool IsWritableCD();
    virtual XpFileSystemKind GetFileSystem();
    virtual XpMediaKind GetMediaKind();
    virtual int64_t GetTotalBytes();
    virtual int64_t GetUsedBytes();
    virtual int64_t GetFreeBytes();
    virtual int64_t RoundUpToCluster(uint64_t size);

    bool GetDiskSpace(uint64_t* total, uint64_t* used, uint64_t* freeToCaller);
    uint32_t GetClusterSize();
    // The drive type, numbered as XP_DRIVE_*.
    uint32_t GetDriveType();
    XpString GetBuiltInMemoryMarkerPath() const;
    XpString GetSysrefPath() const;
    bool IsSysrefFlash() const;

private:
    XpString ReadOrCreateVexaVid();

    uint32_t m_clusterSize = 0;
};

// Lists the volumes that are ready, in mount-point order.
class XpVolumeEnumerator
{
public:
    XpVolumeEnumerator();
    ~XpVolumeEnumerator();
    [[nodiscard]] XpResult Begin(bool includeFloppies);
    XpSharedPtr<XpAbstractFSObj> Next();
    void End();

private:
    bool m_includeFloppies = false;
    std::vector<XpString> m_roots;
    size_t m_index = 0;
};

// The volume mounted at `root` answers within its time limit.  Floppy drives
// count only when included.  `platform` is accepted for the callers that
// name one; every platform answers alike here.
bool IsVolumeReady(const XpString& root, bool includeFloppies, int platform = 0);
bool IsFloppyDrive(const XpString& root);

// A new identifier for a volume without one: a version-4 UUID in the form
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
XpString XpNewVolumeGuidText();

// Only what this system writes into ".VexaVID" is taken from it: 1 to 38
// characters of hexadecimal digits, braces and dashes.
bool XpIsVolumeIdText(const XpString& text);
