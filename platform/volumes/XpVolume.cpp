/*
 * Answers questions about one mounted volume and lists the volumes that are ready. XpVolume keeps
 * little beyond its root path: most answers look the mount up again and hand the entry to the
 * probe functions, while space and readiness go through XpTimedStatVfs so that a dead mount cannot
 * block the caller for good. Marker files in the root decide the media kind and can supply the
 * identifier; a volume with neither a serial nor a valid marker gets a generated identifier stored
 * in ".VexaVID". The enumerator takes a snapshot of the mount roots in Begin and tests each for
 * readiness when Next reaches it.
 */
#include "platform/volumes/XpVolume.h"

#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/paths/XpPath.h"
#include "platform/paths/XpVolumeRoot.h"
#include "platform/volumes/XpIndicatorFiles.h"
#include "platform/volumes/XpVolumeProbe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

namespace {

// ".VexaVID" holds the identifier text padded with zero bytes to 128.
constexpr uint64_t kVexaVidSize = 128;
constexpr uint32_t kDefaultClusterSize = 4096;
// A braced UUID has 32 hexadecimal digits, 4 dashes and 2 braces, which makes 38.
constexpr size_t kMaxVolumeIdChars = 38;

// A reader that finds the file empty may have met its writer between create
// and write; it looks again a few times before giving up.
constexpr int kEmptyVexaVidRetries = 3;
constexpr auto kEmptyVexaVidWait = std::chrono::milliseconds(100);

bool FindMount(const XpString& root, XpMountEntry* entry)
{
    return !root.IsEmpty() && XpFindVolumeMount(XpNativePath(root), entry);
}

// An empty result has two meanings, told apart by `opened`: false means the file could not be
// opened, true means it was opened but gave no usable text. ReadOrCreateVexaVid creates a file in
// the first case and waits in the second.
XpString ReadVexaVid(const XpString& path, bool* opened)
{
    XpFile file;
    *opened = XpSucceeded(file.Open(path, XP_FILE_READ));
    if (!*opened)
        return {};
    // The extra byte stays zero, so the text ends even when all 128 bytes are filled.
    char buffer[kVexaVidSize + 1] = {};
    uint64_t done = 0;
    const XpResult read = file.Read(buffer, kVexaVidSize, &done);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    // Part of a text must not pass for another volume's identifier.
    if (read != XP_OK && read != XP_E_END_OF_DATA)
        return {};
    const std::string text(buffer, strnlen(buffer, kVexaVidSize));
    return XpPathFromNative(text);
}

// Created exclusively, so that two callers never make two identifiers.
enum class CreateResult { Created,
                          Exists,
                          Failed };

// The exclusive create decides which caller owns the new file. The loser gets Exists and has to
// read the winner's identifier instead of using its own.
CreateResult WriteNewVexaVid(const XpString& path, const XpString& id)
{
    const XpResult created = XpFileOperation::CreateNewFile(path);
    if (created == XP_E_EXISTS)
        return CreateResult::Exists;
    if (XpFailed(created))
        return CreateResult::Failed;
    // The zeroed buffer supplies the padding: a 38-character identifier is followed by 90 zero
    // bytes.
    char buffer[kVexaVidSize] = {};
    const std::string text = XpNativePath(id);
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), kVexaVidSize));
    XpFile file;
    bool ok = XpSucceeded(file.Open(path, XP_FILE_WRITE));
    uint64_t done = 0;
    ok = ok && XpSucceeded(file.Write(buffer, kVexaVidSize, &done)) && done == kVexaVidSize;
    // Close stands first so that it runs even after a failed write, and its own failure counts
    // too, because a write error may show up only on closing.
    ok = XpSucceeded(file.Close()) && ok;
    if (!ok) {
        // Already failing: the identifier's own error is the answer.
        XpIgnoreResult(DeleteFilePermanently(path));
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

XpString CheckedVolumeId(const XpString& text)
{
    return XpIsVolumeIdText(text) ? text : XpString();
}

} // namespace

// An empty path stays empty instead of being resolved to some volume; the methods below test for
// it.
XpVolume::XpVolume(const XpString& path) : XpDir(path.IsEmpty() ? XpString() : VolumeRootOf(path)) {}

XpVolume::~XpVolume() = default;

XpString XpVolume::GetTitle() const
{
    XpMountEntry entry;
    if (!FindMount(GetPath(), &entry))
        return GetPath();
    const std::string label = XpProbeLabel(entry);
    if (!label.empty())
        return XpPathFromNative(label);
    const XpString name = GetLastComponent(XpPathFromNative(entry.mountPoint));
    return name.IsEmpty() ? GetPath() : name;
}

uint32_t XpVolume::GetDriveType()
{
    XpMountEntry entry;
    // A mount entry alone is not enough: the root must also be a folder that can be reached now.
    if (!FindMount(GetPath(), &entry) || !IsDirectory(GetPath()))
        return XP_DRIVE_NO_ROOT_DIR;
    return XpProbeDriveType(entry);
}

XpString XpVolume::GetVolumeId()
{
    XpMountEntry entry;
    if (FindMount(GetPath(), &entry)) {
        const uint32_t serial = XpProbeSerial(entry);
        // Zero means that no serial was found, so it cannot be used as an identifier. Other values
        // are padded to eight lower-case digits: 0x1A2B becomes "00001a2b".
        if (serial != 0) {
            XpString id;
            id.Format(L"%08x", serial);
            return id;
        }
    }
    if (GetPath().IsEmpty())
        return {};
    const Xp_VOLUMEID_IND_File indicator(JoinPath(GetPath(), L"VOLUMEID.IND"));
    // A valid marker file decides the answer, and nothing is written to the volume in that case.
    if (indicator.IsValid())
        return indicator.GetVolumeId();
    return ReadOrCreateVexaVid();
}

// Makes up to four attempts. An empty file costs a wait of 100 ms each time, while losing the race
// to create it leads straight to another read. A file that can be neither opened nor created anew
// ends with an empty identifier.
XpString XpVolume::ReadOrCreateVexaVid()
{
    const XpString path = JoinPath(GetPath(), L".VexaVID");
    for (int attempt = 0; attempt <= kEmptyVexaVidRetries; ++attempt) {
        bool opened = false;
        const XpString text = ReadVexaVid(path, &opened);
        // Text that is not in identifier form gives an empty answer at once; the file is left as
        // it is and no new identifier replaces it.
        if (opened && !text.IsEmpty())
            return CheckedVolumeId(text);
        if (!opened) {
            const XpString id = XpNewVolumeGuidText();
            if (id.IsEmpty())
                return {};
            switch (WriteNewVexaVid(path, id)) {
            case CreateResult::Created:
                // The id is written; hiding the file is only a courtesy.
                XpIgnoreResult(SetHiddenFile(path, true));
                return id;
            case CreateResult::Failed:
                return {};
            case CreateResult::Exists:
                // This continues the for loop, not the switch, and so skips the wait: the other
                // writer's text may already be there.
                continue;
            }
        }
        std::this_thread::sleep_for(kEmptyVexaVidWait);
    }
    return {};
}

bool XpVolume::IsRemovable()
{
    if (GetDriveType() != XP_DRIVE_FIXED)
        return true;
    // A fixed drive still counts as removable when it carries the card marker and its file system
    // is plain FAT; FAT32 does not qualify.
    return FileExists(JoinPath(GetPath(), L"FLOXCARD.IND")) && GetFileSystem() == XP_FILE_SYSTEM_FAT;
}

bool XpVolume::IsRemote()
{
    return GetDriveType() == XP_DRIVE_REMOTE;
}

bool XpVolume::IsCDROM()
{
    return GetDriveType() == XP_DRIVE_CDROM;
}

bool XpVolume::IsWritableCD()
{
    if (!IsCDROM())
        return false;
    struct statvfs st
    {};
    // The mount's read-only flag decides. A disc that does not answer in time counts as not
    // writable.
    return XpTimedStatVfs(XpNativePath(GetPath()), &st) && !(st.f_flag & ST_RDONLY);
}

XpFileSystemKind XpVolume::GetFileSystem()
{
    XpMountEntry entry;
    if (!FindMount(GetPath(), &entry))
        return XP_FILE_SYSTEM_OTHER;
    const std::string name = XpProbeFileSystemName(entry);
    if (name == "FAT")
        return XP_FILE_SYSTEM_FAT;
    if (name == "FAT32")
        return XP_FILE_SYSTEM_FAT32;
    if (name == "NTFS")
        return XP_FILE_SYSTEM_NTFS;
    return XP_FILE_SYSTEM_OTHER;
}

XpMediaKind XpVolume::GetMediaKind()
{
    const XpString root = GetPath();
    // The order ranks the markers: signs of built-in memory win over a card marker on the same
    // volume. The model file comes last and has to be valid as well as present.
    if (FileExists(GetBuiltInMemoryMarkerPath()) || IsSysrefFlash())
        return XP_MEDIA_DEVICE;
    if (FileExists(JoinPath(root, L"FLOXCARD.IND")))
        return XP_MEDIA_MEMORY_CARD;
    if (FileExists(JoinPath(root, L"VEXACF.IND")))
        return XP_MEDIA_COMPACT_FLASH;
    const XpString modelConfig = JoinPath(root, L"MODELCFG.IND");
    if (FileExists(modelConfig) && Xp_MODELCFG_IND_File(modelConfig).IsValid())
        return XP_MEDIA_DEVICE;
    return XP_MEDIA_OTHER;
}

bool XpVolume::GetDiskSpace(uint64_t* total, uint64_t* used, uint64_t* freeToCaller)
{
    struct statvfs st
    {};
    if (GetPath().IsEmpty() || !XpTimedStatVfs(XpNativePath(GetPath()), &st))
        return false;
    // Block counts are in units of f_frsize; f_bsize stands in when a file system leaves that at
    // zero.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (total)
        *total = static_cast<uint64_t>(st.f_blocks) * unit;
    // The free count is capped at the total, so an inconsistent report gives 0 used instead of
    // wrapping to a huge number. With 1000 blocks, 300 of them free, 700 count as used. Free space
    // uses f_bavail instead, which leaves out blocks reserved for root, so used and free need not
    // add up to the total.
    if (used)
        *used = static_cast<uint64_t>(st.f_blocks - std::min(st.f_bfree, st.f_blocks)) * unit;
    if (freeToCaller)
        *freeToCaller = static_cast<uint64_t>(st.f_bavail) * unit;
    return true;
}

int64_t XpVolume::GetTotalBytes()
{
    uint64_t value = 0;
    return GetDiskSpace(&value, nullptr, nullptr) ? static_cast<int64_t>(value) : -1;
}

int64_t XpVolume::GetUsedBytes()
{
    uint64_t value = 0;
    return GetDiskSpace(nullptr, &value, nullptr) ? static_cast<int64_t>(value) : -1;
}

int64_t XpVolume::GetFreeBytes()
{
    uint64_t value = 0;
    return GetDiskSpace(nullptr, nullptr, &value) ? static_cast<int64_t>(value) : -1;
}

uint32_t XpVolume::GetClusterSize()
{
    if (m_clusterSize != 0)
        return m_clusterSize;
    // The default is stored before asking, so the result is never zero and RoundUpToCluster can
    // divide by it. Whatever is found first, the default included, is kept for the life of the
    // object.
    m_clusterSize = kDefaultClusterSize;
    struct statvfs st
    {};
    if (!GetPath().IsEmpty() && XpTimedStatVfs(XpNativePath(GetPath()), &st)) {
        const uint64_t size = st.f_frsize ? st.f_frsize : st.f_bsize;
        if (size > 0 && size <= std::numeric_limits<uint32_t>::max())
            m_clusterSize = static_cast<uint32_t>(size);
    }
    return m_clusterSize;
}

int64_t XpVolume::RoundUpToCluster(uint64_t size)
{
    const uint64_t cluster = GetClusterSize();
    // Counting whole clusters avoids the overflow that adding cluster - 1 to the size could cause.
    // With 4096-byte clusters, 4097 bytes need 1 + 1 clusters, so 8192 bytes; 0 stays 0.
    const uint64_t clusters = size / cluster + (size % cluster != 0);
    // Checked by division before multiplying, so that the product fits in int64_t; a size too
    // large gives -1.
    if (clusters > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / cluster)
        return -1;
    return static_cast<int64_t>(clusters * cluster);
}

XpString XpVolume::GetBuiltInMemoryMarkerPath() const
{
    return JoinPath(GetPath(), L"BLTINMEM.IND");
}

XpString XpVolume::GetSysrefPath() const
{
    return JoinPath(JoinPath(GetPath(), L"DATA"), L"sysref");
}

bool XpVolume::IsSysrefFlash() const
{
    XpFile file;
    if (XpFailed(file.Open(GetSysrefPath(), XP_FILE_READ)))
        return false;
    char bytes[5] = {};
    uint64_t done = 0;
    const XpResult r = file.Read(bytes, sizeof bytes, &done);
    // Opened for reading: closing loses nothing.
    XpIgnoreResult(file.Close());
    // All five bytes must arrive, so a shorter file is no match; whatever follows them is ignored.
    return r == XP_OK && done == sizeof bytes && std::memcmp(bytes, "Flash", 5) == 0;
}

XpVolumeEnumerator::XpVolumeEnumerator()
{
    // Answers 0 always.
    XpIgnoreResult(Begin(false));
}

XpVolumeEnumerator::~XpVolumeEnumerator()
{
    End();
}

// Starts over from a fresh snapshot. Volumes mounted later do not appear until the next Begin.
XpResult XpVolumeEnumerator::Begin(bool includeFloppies)
{
    m_includeFloppies = includeFloppies;
    m_roots.clear();
    m_index = 0;
    for (const XpMountEntry& entry : XpCurrentVolumeMounts(includeFloppies))
        m_roots.push_back(XpPathFromNative(XpMountRootText(entry)));
    return XP_OK;
}

// May wait for the time limit on each volume that does not answer. Those are skipped, and an empty
// pointer marks the end of the list.
XpSharedPtr<XpAbstractFSObj> XpVolumeEnumerator::Next()
{
    while (m_index < m_roots.size()) {
        const XpString root = m_roots[m_index++];
        if (IsVolumeReady(root, m_includeFloppies))
            return XpSharedPtr<XpAbstractFSObj>(new XpVolume(root));
    }
    return {};
}

void XpVolumeEnumerator::End()
{
    m_roots.clear();
    m_index = 0;
}

bool IsVolumeReady(const XpString& root, bool includeFloppies, int)
{
    XpMountEntry entry;
    if (!FindMount(root, &entry))
        return false;
    // Tested before statvfs, so that an excluded floppy drive is not accessed.
    if (!includeFloppies && XpIsFloppyMount(entry))
        return false;
    struct statvfs st
    {};
    return XpTimedStatVfs(XpNativePath(root), &st);
}

bool IsFloppyDrive(const XpString& root)
{
    XpMountEntry entry;
    return FindMount(root, &entry) && XpIsFloppyMount(entry);
}

XpString XpNewVolumeGuidText()
{
    uint8_t bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues until all 16 are there. Any other failure gives an empty text.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    // Sets the version and variant bits of a random UUID and keeps the other bits: 0xA7 in byte 6
    // becomes 0x47, and 0xC5 in byte 8 becomes 0x85.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    XpString text;
    text.Format(L"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Checks the length and the characters but not the layout, so a bare "1a2b" passes as well as a
// full braced UUID.
bool XpIsVolumeIdText(const XpString& text)
{
    const std::wstring_view view = text.View();
    if (view.empty() || view.size() > kMaxVolumeIdChars)
        return false;
    for (wchar_t c : view) {
        const bool hex = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
        if (!hex && c != L'{' && c != L'}' && c != L'-')
            return false;
    }
    return true;
}
