#pragma once
// Readers of the indicator files at the root of camera media: MODELCFG.IND,
// whose valid header marks the memory of a device, and VOLUMEID.IND, whose
// nine bytes name a volume that has no serial number.  Each loads its file
// when its path is set.

#include "platform/files/XpFile.h"

#include <cstdint>

// JoinPath(GetPathRoot(path), "MODELCFG.IND") and "VOLUMEID.IND".
XpString GetModelCfgIndPath(const XpString& path);
XpString GetModelCfgIndPath(const XpAbstractFSObj& object);
XpString GetVolumeIdIndPath(const XpString& path);
XpString GetVolumeIdIndPath(const XpAbstractFSObj& object);

// Two lowercase hexadecimal digits per byte, high nibble first.
XpString HexString(const uint8_t* data, uint64_t length);

class Xp_MODELCFG_IND_File : public XpFile
{
public:
    static constexpr uint32_t kHeaderSize = 32;

    Xp_MODELCFG_IND_File();
    explicit Xp_MODELCFG_IND_File(const XpString& path);

    using XpFile::Open;
    [[nodiscard]] XpResult SetFilePath(const XpString& path) override;
    virtual bool IsValid() const;
    virtual uint16_t GetHeaderWord() const;
    [[nodiscard]] virtual XpResult CopyHeaderBytes8To11(void* out) const;
    virtual int GetByte16Bit7() const;
    virtual bool IsByte17Bit7Clear() const;
    virtual bool IsByte18Bit7Clear() const;
    virtual bool IsByte18Bit6Clear() const;
    virtual bool IsByte18Bit5Clear() const;
    virtual bool IsByte19Bit7Clear() const;
    virtual bool IsByte19Bit6Clear() const;
    virtual bool IsByte19Bit5Clear() const;
    [[nodiscard]] virtual XpResult Load();
    virtual bool IsVersionAtLeast(uint8_t major, uint8_t minor) const;
    virtual bool IsByte16InForce() const;
    virtual bool IsByte17InForce() const;
    virtual bool IsByte18InForce() const;
    virtual bool IsByte19InForce() const;

private:
    bool IsInForce(int byte) const;
    bool IsBitClear(int byte, int bit) const;

    uint8_t m_header[kHeaderSize] = {};
    bool m_valid = false;
    XpResult m_lastError = XP_OK;
};

class Xp_VOLUMEID_IND_File : public XpFile
{
public:
    static constexpr uint32_t kIdSize = 9;

    Xp_VOLUMEID_IND_File();
    explicit Xp_VOLUMEID_IND_File(const XpString& path);

    using XpFile::Open;
    [[nodiscard]] XpResult SetFilePath(const XpString& path) override;
    virtual bool IsValid() const;
    virtual XpString GetVolumeId() const;
    [[nodiscard]] virtual XpResult Load();

private:
    XpString m_id;
    XpResult m_lastError = XP_OK;
    bool m_valid = false;
};
