#pragma once
// A bounded walker over ISO base media (ISO/IEC 14496-12) box structures.
// Every size and offset read from the file is checked in 64 bits against the
// enclosing box before use; the walk never goes deeper than kMaxDepth and
// visits at most kMaxBoxesPerLevel boxes in one container, so a hostile file
// cannot make it loop or run long.
#include <cstddef>
#include <cstdint>

namespace Mp4 {

constexpr int kMaxDepth = 8;
constexpr int kMaxBoxesPerLevel = 100000;

// Random-access source of the file's bytes.
class ByteSource
{
public:
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
    virtual uint64_t Size() const = 0;

protected:
    ~ByteSource() = default;
};

class MemorySource final : public ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ReadAt(uint64_t offset, void* buffer, size_t count) override;
    uint64_t Size() const override { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// The kinds GetFormatType answers: 1 an ISO base media file of any brand
// other than 3GPP, 2 a 3GPP or 3GPP2 file, 0 neither.
enum FormatKind : int { kNotMp4 = 0,
                        kMp4 = 1,
                        k3gpp = 2 };

FormatKind GetFormatKind(ByteSource& source);

// The creation_time of the movie header (moov/mvhd), seconds since
// 1904-01-01 00:00; false when there is none or it is 0.
bool GetMovieCreationTime(ByteSource& source, uint64_t* secondsSince1904);

struct CivilTime
{
    uint16_t year, month, day, hour, minute, second;
};

// Calendar fields of a time counted from 1904-01-01 00:00 (proleptic
// Gregorian, no time zone applied).
CivilTime CivilFromSeconds1904(uint64_t seconds);

} // namespace Mp4
