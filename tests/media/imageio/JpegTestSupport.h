#pragma once
// JPEG fixtures: files made by ImageMagick and exiftool, and segments
// inserted byte by byte right after the start-of-image marker.

#include "ImageIoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The whole segment: marker, big-endian length and data.
inline std::vector<uint8_t> JpegSegmentBytes(uint8_t marker, const std::vector<uint8_t>& data)
{
    const size_t length = data.size() + 2;
    std::vector<uint8_t> out = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The JPEG with the segments placed right after its FF D8.
inline std::vector<uint8_t> InsertSegments(const std::vector<uint8_t>& jpeg,
                                           const std::vector<std::vector<uint8_t>>& segments)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> TextBytes(const char* text, size_t length)
{
    return std::vector<uint8_t>(text, text + length);
}

// An APP1 segment holding an EXIF tag block.
inline std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& block)
{
    return JpegSegmentBytes(0xE1, Concat({TextBytes("Exif\0\0", 6), block}));
}

inline std::vector<uint8_t> IccChunk(uint8_t sequence, uint8_t count, const std::vector<uint8_t>& bytes)
{
    return JpegSegmentBytes(0xE2, Concat({TextBytes("ICC_PROFILE\0", 12), {sequence, count}, bytes}));
}

// An APP13 segment with one image resource.
inline std::vector<uint8_t> PhotoshopSegment(uint16_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = TextBytes("Photoshop 3.0\0", 14);
    const std::vector<uint8_t> head = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0};
    out.insert(out.end(), head.begin(), head.end());
    const uint32_t size = uint32_t(data.size());
    out.insert(out.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
    return JpegSegmentBytes(0xED, out);
}

// The data of resource 0x040C: a 28-byte header (format at bytes 0..3)
// followed by the JPEG stream.
inline std::vector<uint8_t> PhotoshopThumbnailData(uint32_t format, const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> out(28 + jpeg.size(), 0);
    out[0] = uint8_t(format >> 24);
    out[1] = uint8_t(format >> 16);
    out[2] = uint8_t(format >> 8);
    out[3] = uint8_t(format);
    std::copy(jpeg.begin(), jpeg.end(), out.begin() + 28);
    return out;
}

// Makes `name` in the folder with ImageMagick; fails the test when it cannot.
inline std::vector<uint8_t> MakeJpeg(const TestTempDir& dir, const std::string& name, const std::string& recipe)
{
    EXPECT_TRUE(dir.Run("convert " + recipe + " " + name)) << recipe;
    return dir.Read(name);
}
