/*
 * Builds the paths of two small files at a volume's root and reads their fixed-size contents into
 * memory. Setting a path runs Load, which opens, reads and closes the file in one go; the
 * accessors then answer from the kept bytes without touching the file again. Load clears the
 * earlier contents first, so a failed load does not leave the previous file's data behind. The
 * questions about single header bits pass through IsInForce, which ties them to a valid header.
 */
#include "platform/volumes/XpIndicatorFiles.h"

#include "platform/paths/XpPath.h"

#include <cstring>

namespace {

// MODELCFG.IND header layout.
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 3;
constexpr int kHeaderWord = 4;
constexpr int kBytes8To11 = 8;
// A set bit switches its byte off: bit 7 stands for byte 16, down to bit 4 for byte 19.
constexpr int kInForceFlags = 12;
constexpr int kFirstFlaggedByte = 16;

// The path is cut down to its root first, so different paths on one volume lead to the same file.
XpString IndicatorPath(const XpString& path, const wchar_t* name)
{
    return JoinPath(GetPathRoot(path), name);
}

} // namespace

XpString GetModelCfgIndPath(const XpString& path)
{
    return IndicatorPath(path, L"MODELCFG.IND");
}

XpString GetModelCfgIndPath(const XpAbstractFSObj& object)
{
    return GetModelCfgIndPath(object.GetPath());
}

XpString GetVolumeIdIndPath(const XpString& path)
{
    return IndicatorPath(path, L"VOLUMEID.IND");
}

XpString GetVolumeIdIndPath(const XpAbstractFSObj& object)
{
    return GetVolumeIdIndPath(object.GetPath());
}

XpString HexString(const uint8_t* data, uint64_t length)
{
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    XpString text;
    // Two digits per byte: 0x3FFFFFFF bytes give 0x7FFFFFFE digits, and one byte more would pass
    // the 32-bit signed range. Null, empty and oversized input give an empty text.
    if (!data || length == 0 || length > 0x3FFFFFFF)
        return text;
    for (uint64_t i = 0; i < length; ++i) {
        text.Append(kDigits[data[i] >> 4]);
        text.Append(kDigits[data[i] & 0x0F]);
    }
    return text;
}

Xp_MODELCFG_IND_File::Xp_MODELCFG_IND_File() = default;

// During construction the call reaches this class's Load, even if a derived class overrides it.
Xp_MODELCFG_IND_File::Xp_MODELCFG_IND_File(const XpString& path)
{
    if (XpSucceeded(XpFile::SetFilePath(path)))
        // A file that cannot be read answers IsValid with false.
        XpIgnoreResult(Load());
}

XpResult Xp_MODELCFG_IND_File::SetFilePath(const XpString& path)
{
    const XpResult r = XpFile::SetFilePath(path);
    if (XpFailed(r))
        return r;
    return Load();
}

XpResult Xp_MODELCFG_IND_File::Load()
{
    m_valid = false;
    std::memset(m_header, 0, sizeof m_header);
    m_lastError = Open(XP_FILE_READ);
    if (XpFailed(m_lastError))
        return m_lastError;
    uint64_t done = 0;
    const XpResult readResult = Read(m_header, kHeaderSize, &done);
    // A short file or another signature makes the header invalid without being an error in itself,
    // so callers must ask IsValid as well as check the result.
    m_valid = readResult == XP_OK && done == kHeaderSize && m_header[0] == 'Z' && m_header[1] == 'Q';
    const XpResult closeResult = Close();
    // The file is closed even after a failed read, and the read's error takes precedence over the
    // one from closing.
    m_lastError = XpFailed(readResult) ? readResult : closeResult;
    if (XpFailed(closeResult))
        m_valid = false;
    return m_lastError;
}

bool Xp_MODELCFG_IND_File::IsValid() const
{
    return m_valid;
}

// The minor number counts just when the majors are equal: 2.0 satisfies 1.1, but 1.0 does not.
// Validity is not tested here; a cleared header reads as 0.0.
bool Xp_MODELCFG_IND_File::IsVersionAtLeast(uint8_t major, uint8_t minor) const
{
    return m_header[kVersionMajor] > major || (m_header[kVersionMajor] == major && m_header[kVersionMinor] >= minor);
}

uint16_t Xp_MODELCFG_IND_File::GetHeaderWord() const
{
    if (!m_valid)
        return 0;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    return static_cast<uint16_t>(m_header[kHeaderWord] | (m_header[kHeaderWord + 1] << 8));
}

XpResult Xp_MODELCFG_IND_File::CopyHeaderBytes8To11(void* out) const
{
    if (!out)
        return XP_E_INVALID_ARG;
    // The caller's four bytes are written only when the last result was XP_OK; otherwise they stay
    // untouched and that result is returned.
    if (m_lastError == XP_OK)
        std::memcpy(out, m_header + kBytes8To11, 4);
    return m_lastError;
}

// Bytes 16 to 19 count from version 1.1 on, each unless its flag in byte 12
// (bits 7 to 4 in that order) says otherwise.  A header that was not read
// whole and valid has nothing in force.
bool Xp_MODELCFG_IND_File::IsInForce(int byte) const
{
    // The byte must be 16 to 19. Byte 18, for example, gives 0x80 >> 2 = 0x20, which is bit 5.
    const int flag = 0x80 >> (byte - kFirstFlaggedByte);
    return m_valid && IsVersionAtLeast(1, 1) && (m_header[kInForceFlags] & flag) == 0;
}

// False has two meanings, a set bit or a byte not in force, so it does not prove that the bit is
// set.
bool Xp_MODELCFG_IND_File::IsBitClear(int byte, int bit) const
{
    return IsInForce(byte) && (m_header[byte] & (1 << bit)) == 0;
}

bool Xp_MODELCFG_IND_File::IsByte16InForce() const { return IsInForce(16); }
bool Xp_MODELCFG_IND_File::IsByte17InForce() const { return IsInForce(17); }
bool Xp_MODELCFG_IND_File::IsByte18InForce() const { return IsInForce(18); }
bool Xp_MODELCFG_IND_File::IsByte19InForce() const { return IsInForce(19); }

// Answers 0 or 1 for the bit itself, and 2 when the byte is not in force.
int Xp_MODELCFG_IND_File::GetByte16Bit7() const
{
    if (!IsInForce(16))
        return 2;
    return (m_header[16] >> 7) & 1;
}

bool Xp_MODELCFG_IND_File::IsByte17Bit7Clear() const { return IsBitClear(17, 7); }
bool Xp_MODELCFG_IND_File::IsByte18Bit7Clear() const { return IsBitClear(18, 7); }
bool Xp_MODELCFG_IND_File::IsByte18Bit6Clear() const { return IsBitClear(18, 6); }
bool Xp_MODELCFG_IND_File::IsByte18Bit5Clear() const { return IsBitClear(18, 5); }
bool Xp_MODELCFG_IND_File::IsByte19Bit7Clear() const { return IsBitClear(19, 7); }
bool Xp_MODELCFG_IND_File::IsByte19Bit6Clear() const { return IsBitClear(19, 6); }
bool Xp_MODELCFG_IND_File::IsByte19Bit5Clear() const { return IsBitClear(19, 5); }

Xp_VOLUMEID_IND_File::Xp_VOLUMEID_IND_File() = default;

Xp_VOLUMEID_IND_File::Xp_VOLUMEID_IND_File(const XpString& path)
{
    if (XpSucceeded(XpFile::SetFilePath(path)))
        // A file that cannot be read answers IsValid with false.
        XpIgnoreResult(Load());
}

XpResult Xp_VOLUMEID_IND_File::SetFilePath(const XpString& path)
{
    const XpResult r = XpFile::SetFilePath(path);
    if (XpFailed(r))
        return r;
    return Load();
}

XpResult Xp_VOLUMEID_IND_File::Load()
{
    m_valid = false;
    m_id = XpString();
    m_lastError = Open(XP_FILE_READ);
    if (XpFailed(m_lastError))
        return m_lastError;
    uint8_t bytes[kIdSize] = {};
    uint64_t done = 0;
    const XpResult readResult = Read(bytes, kIdSize, &done);
    const XpResult closeResult = Close();
    m_lastError = XpFailed(readResult) ? readResult : closeResult;
    // The identifier is kept only when all nine bytes arrived and closing worked too; it is then
    // 18 digits long. A shorter file leaves it empty and IsValid false.
    if (XpSucceeded(m_lastError) && done == kIdSize) {
        m_id = HexString(bytes, kIdSize);
        m_valid = true;
    }
    return m_lastError;
}

bool Xp_VOLUMEID_IND_File::IsValid() const
{
    return m_valid;
}

XpString Xp_VOLUMEID_IND_File::GetVolumeId() const
{
    return XpString(m_id.GetString(), m_id.GetLength());
}
