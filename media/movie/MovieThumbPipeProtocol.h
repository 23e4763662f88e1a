#pragma once
// The pipe protocol between the movie reader and the thumbnail tool.  All
// integers are little-endian; records travel as they lie in memory, without
// terminator or length prefix.  A token is three UTF-16LE units '<' letter
// '>'.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the protocol records are written as they lie in memory");

constexpr int kMovieThumbTokenSize = 6;
// Path lengths in UTF-16 units that an open may carry.
constexpr int kMovieThumbMaxPathUnits = 259;

// Requests: 'O' open, 'P' properties, 'L' frame, 'C' close, 'Q' quit.
// Replies: 'P' properties follow, 'L' a frame follows, 'B' busy, 'E' error.
struct MovieThumbToken
{
    uint8_t bytes[kMovieThumbTokenSize];

    static MovieThumbToken Make(char letter)
    {
        return MovieThumbToken{{'<', 0, uint8_t(letter), 0, '>', 0}};
    }
    // The letter when the first and last units are '<' and '>', else 0.
    char16_t Letter() const
    {
        const auto unit = [this](int i) { return char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); };
        return unit(0) == u'<' && unit(2) == u'>' ? unit(1) : 0;
    }
};

struct MovieThumbOpenRecord
{
    int32_t type;   // media type code of the file
    int32_t length; // path length in UTF-16 units; the path follows
};
static_assert(sizeof(MovieThumbOpenRecord) == 8);

struct MovieThumbFrameRequest
{
    int64_t position; // passed to the plug-in unchanged; 0 for a still frame
    int32_t boxWidth; // 0 x 0: no box
    int32_t boxHeight;
    uint8_t keepAspect;
    uint8_t strict;
    uint8_t padding[6];
};
static_assert(sizeof(MovieThumbFrameRequest) == 24);
static_assert(offsetof(MovieThumbFrameRequest, keepAspect) == 16);

struct MovieThumbFrameHeader
{
    int32_t width;
    int32_t height;
    int32_t byteCount; // B, G, R rows top-down, each padded to 4 bytes
    int32_t aspectX;
    int32_t aspectY;
};
static_assert(sizeof(MovieThumbFrameHeader) == 20);

// Row stride of the pixels that follow a frame header.
constexpr int64_t MovieThumbStride(int64_t width)
{
    return (width * 3 + 3) & ~int64_t(3);
}

struct MovieThumbPropertyItem
{
    int statusOffset;
    int valueOffset;
    int stream;
    int id;
    int type; // 1 int32, 2 uint32, 4 uint64
};

// The 19 items of the property block, in the order they are asked for.
inline constexpr MovieThumbPropertyItem kMovieThumbPropertyItems[] = {
    {4, 8, -1, 0x10000, 1},
    {12, 16, -1, 0x10002, 4},
    {24, 28, 0, 0x20001, 1},
    {32, 36, 0, 0x30000, 2},
    {40, 44, 0, 0x30001, 2},
    {48, 52, 0, 0x30002, 2},
    {56, 60, 0, 0x30003, 2},
    {64, 68, 0, 0x30004, 2},
    {72, 76, 0, 0x30005, 2},
    {80, 88, 0, 0x30006, 4},
    {96, 100, 0, 0x20003, 2},
    {104, 108, 0, 0x30007, 2},
    {112, 116, 1, 0x20001, 1},
    {120, 124, 1, 0x40000, 1},
    {128, 132, 1, 0x40001, 2},
    {136, 140, 1, 0x40002, 2},
    {144, 148, 1, 0x40003, 2},
    {152, 156, 1, 0x40004, 2},
    {160, 164, 1, 0x20003, 2},
};

struct MovieThumbPropertyBlock
{
    static constexpr int kSize = 168;
    uint8_t bytes[kSize];

    int32_t StreamCount() const { return Int32At(0); }
    void SetStreamCount(int32_t count) { std::memcpy(bytes, &count, 4); }
    int32_t Status(const MovieThumbPropertyItem& item) const { return Int32At(item.statusOffset); }
    void SetStatus(const MovieThumbPropertyItem& item, int32_t status)
    {
        std::memcpy(bytes + item.statusOffset, &status, 4);
    }
    uint64_t Value(const MovieThumbPropertyItem& item) const
    {
        uint64_t value = 0;
        std::memcpy(&value, bytes + item.valueOffset, item.type == 4 ? 8 : 4);
        return value;
    }
    void SetValue(const MovieThumbPropertyItem& item, uint64_t value)
    {
        std::memcpy(bytes + item.valueOffset, &value, item.type == 4 ? 8 : 4);
    }
    // The item of (stream, id), or null.
    static const MovieThumbPropertyItem* Find(int stream, int id)
    {
        for (const MovieThumbPropertyItem& item : kMovieThumbPropertyItems)
            if (item.stream == stream && item.id == id)
                return &item;
        return nullptr;
    }

private:
    int32_t Int32At(int offset) const
    {
        int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
};
static_assert(sizeof(MovieThumbPropertyBlock) == 168);
