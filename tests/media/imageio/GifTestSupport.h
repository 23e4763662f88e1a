#pragma once
// Builds GIF files byte by byte: logical screen, colour maps, graphic
// control blocks and images.  Pixels are stored with a clear code before
// the code table grows, so each index is one code of fixed width.

#include <array>
#include <cstdint>
#include <vector>

using GifColor = std::array<uint8_t, 3>; // red, green, blue

class GifBuilder
{
public:
    GifBuilder(int width, int height, const std::vector<GifColor>& globalMap, int background)
    {
        m_out = {'G', 'I', 'F', '8', '9', 'a'};
        Put16(width);
        Put16(height);
        const int bits = MapBits(globalMap);
        m_out.push_back(uint8_t(globalMap.empty() ? 0 : 0x80 | (bits - 1) << 4 | (bits - 1)));
        m_out.push_back(uint8_t(background));
        m_out.push_back(0);
        PutMap(globalMap, bits);
    }

    // A graphic control extension; transparent -1 for none.  blockLength
    // other than 4 makes a damaged block.
    GifBuilder& Control(int delay, int transparent, uint8_t blockLength = 4)
    {
        m_out.insert(m_out.end(), {0x21, 0xF9, blockLength});
        std::vector<uint8_t> body = {uint8_t(transparent >= 0 ? 1 : 0), uint8_t(delay), uint8_t(delay >> 8),
                                     uint8_t(transparent >= 0 ? transparent : 0)};
        body.resize(blockLength, 0);
        m_out.insert(m_out.end(), body.begin(), body.end());
        m_out.push_back(0);
        return *this;
    }

    // An image; `indices` in stored order (for an interlaced image the
    // rows in pass order).
    GifBuilder& Image(int left, int top, int width, int height, const std::vector<uint8_t>& indices,
                      bool interlace = false, const std::vector<GifColor>& localMap = {})
    {
        m_out.push_back(0x2C);
        Put16(left);
        Put16(top);
        Put16(width);
        Put16(height);
        const int bits = MapBits(localMap);
        m_out.push_back(uint8_t((localMap.empty() ? 0 : 0x80 | (bits - 1)) | (interlace ? 0x40 : 0)));
        PutMap(localMap, bits);
        PutPixels(indices);
        return *this;
    }

    std::vector<uint8_t> Finish()
    {
        std::vector<uint8_t> out = m_out;
        out.push_back(0x3B);
        return out;
    }

private:
    static int MapBits(const std::vector<GifColor>& map)
    {
        int bits = 1;
        while ((size_t(1) << bits) < map.size())
            ++bits;
        return bits;
    }

    void Put16(int v)
    {
        m_out.push_back(uint8_t(v));
        m_out.push_back(uint8_t(v >> 8));
    }

    void PutMap(const std::vector<GifColor>& map, int bits)
    {
        if (map.empty())
            return;
        for (size_t i = 0; i < (size_t(1) << bits); ++i) {
            const GifColor c = i < map.size() ? map[i] : GifColor{0, 0, 0};
            m_out.insert(m_out.end(), c.begin(), c.end());
        }
    }

    void PutPixels(const std::vector<uint8_t>& indices)
    {
        const int minimum = 8; // every index fits; codes are 9 bits wide
        const uint32_t clear = 1u << minimum;
        m_out.push_back(uint8_t(minimum));
        std::vector<uint8_t> bytes;
        uint32_t accumulator = 0;
        int filled = 0;
        auto emit = [&](uint32_t code) {
            accumulator |= code << filled;
            filled += minimum + 1;
            while (filled >= 8) {
                bytes.push_back(uint8_t(accumulator));
                accumulator >>= 8;
                filled -= 8;
            }
        };
        size_t sinceClear = 0;
        emit(clear);
        for (uint8_t index : indices) {
            if (sinceClear == clear - 2) {
                emit(clear);
                sinceClear = 0;
            }
            emit(index);
            ++sinceClear;
        }
        emit(clear + 1);
        if (filled > 0)
            bytes.push_back(uint8_t(accumulator));
        for (size_t at = 0; at < bytes.size(); at += 255) {
            const size_t n = std::min<size_t>(255, bytes.size() - at);
            m_out.push_back(uint8_t(n));
            m_out.insert(m_out.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
        }
        m_out.push_back(0);
    }

    std::vector<uint8_t> m_out;
};
