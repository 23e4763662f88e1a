/*
 * Builds raw-like test files in memory from two plain structs of switches, one builder function
 * per container. The tag blocks come from TiffBlockBuilder, and a block that must hold an offset
 * is built twice: the first pass yields a size or offset, the second writes it in. This works
 * because the stored offsets have a fixed width, so the layout is the same in both passes.
 * BuildMrw wraps its tag block in named blocks behind an 8-byte file head, while the KPQ builders
 * return the tag block itself, with the preview appended in BuildKpq.
 */
#pragma once
// Raw-like files for the preview readers: TIFF-structured KPQ/KPZ/KPX files
// with an embedded JPEG preview, and MRW containers whose "TTW" block holds
// the tag block with the preview in its maker note.

#include "media/support/TiffBlockBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

// Switches for BuildKpq. The defaults give a little-endian block with no size tags, an EXIF date
// and tag 513 in IFD0 pointing at the preview.
struct KpqLayout
{
    // The width decides for both tags: with width 0 the height is not written either, whatever its
    // value.
    uint32_t width = 0; // IFD0 sizes; 0 leaves the tag out
    uint32_t height = 0;
    // LONG instead of SHORT sizes. A size above 65535 needs this, since the SHORT form keeps the
    // low 16 bits: 70000 would be stored as 4464.
    bool longSizes = false;
    uint16_t orientation = 0;
    std::string model;
    std::string software;
    // SubIFDs with their sizes (each directory gets 256 and 257).
    std::vector<std::pair<uint32_t, uint32_t>> subIfds;
    int makerModelCode = -1;                // maker-note 45057; -1 none
    std::vector<uint32_t> makerPictureSize; // maker-note 45099 (height, width)
    bool previewTag = true;                 // IFD0 513
    // Takes precedence over previewTag: IFD0 then has no 513, and IFD1 gets one even if previewTag
    // is false.
    bool previewInIfd1 = false;             // 513 in IFD1 instead
    // Affects the 513 of IFD0 only; the one in IFD1 keeps the real offset.
    bool zeroPreviewOffset = false;
    bool bigEndian = false;
    bool exifDate = true; // EXIF DateTimeOriginal, for the date edits
};

// The preview is appended after the finished tag block, so its offset equals the size of the
// block. It is appended even when no 513 refers to it.
inline std::vector<uint8_t> BuildKpq(const KpqLayout& k, const std::vector<uint8_t>& preview)
{
    // Has to give the same size for every previewOffset. That holds because 513 is written as a
    // LONG in either pass and the offset decides no branch.
    auto build = [&](uint32_t previewOffset) {
        testing_tiff::TiffBlockBuilder b(k.bigEndian);
        const int ifd0 = b.AddDirectory();
        if (k.width) {
            if (k.longSizes) {
                b.Long(ifd0, 256, k.width);
                b.Long(ifd0, 257, k.height);
            } else {
                b.Short(ifd0, 256, uint16_t(k.width));
                b.Short(ifd0, 257, uint16_t(k.height));
            }
        }
        if (!k.model.empty())
            b.Ascii(ifd0, 272, k.model);
        if (k.orientation)
            b.Short(ifd0, 274, k.orientation);
        if (!k.software.empty())
            b.Ascii(ifd0, 305, k.software);
        if (k.previewTag && !k.previewInIfd1)
            b.Long(ifd0, 513, k.zeroPreviewOffset ? 0 : previewOffset);
        const int exif = b.AddDirectory();
        b.Pointer(ifd0, 34665, exif);
        if (k.exifDate)
            b.Ascii(exif, 36867, "2006:05:01 10:20:30");
        // The maker-note directory exists only if one of its two tags is wanted; otherwise the
        // EXIF directory has no maker note at all.
        if (k.makerModelCode >= 0 || !k.makerPictureSize.empty()) {
            const int maker = b.AddDirectory(true);
            if (k.makerModelCode >= 0)
                b.Short(maker, 45057, uint16_t(k.makerModelCode));
            if (!k.makerPictureSize.empty()) {
                std::vector<uint8_t> bytes;
                for (uint32_t v : k.makerPictureSize)
                    bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
                b.Raw(maker, 45099, 4, uint32_t(k.makerPictureSize.size()), bytes);
            }
            b.MakerNote(exif, maker);
        }
        for (size_t i = 0; i < k.subIfds.size(); ++i) {
            const int sub = b.AddDirectory();
            b.Long(sub, 256, k.subIfds[i].first);
            b.Long(sub, 257, k.subIfds[i].second);
            // Tag 330 points at the first directory only. For an entry that lists two,
            // BuildKpqWithTwoSubIfds writes the value by hand.
            if (i == 0)
                b.Pointer(ifd0, 330, sub);
        }
        if (k.previewInIfd1) {
            const int ifd1 = b.AddDirectory();
            b.Next(ifd0, ifd1);
            b.Long(ifd1, 513, previewOffset);
        }
        return b.Build();
    };
    std::vector<uint8_t> file = build(0);
    // If the first pass returns 200 bytes, the second stores 200 in tag 513, and the preview then
    // starts at byte 200.
    file = build(uint32_t(file.size()));
    file.insert(file.end(), preview.begin(), preview.end());
    return file;
}

// IFD0 whose SubIFDs entry lists two directories with their sizes.
inline std::vector<uint8_t> BuildKpqWithTwoSubIfds(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2)
{
    // The value of tag 330 is eight raw bytes: two LONG offsets, low byte first. OffsetOf reports
    // where the two directories land, and the outer code feeds these numbers back in.
    auto build = [&](uint32_t offA, uint32_t offC, uint32_t* outA, uint32_t* outC) {
        testing_tiff::TiffBlockBuilder b;
        const int ifd0 = b.AddDirectory();
        const int a = b.AddDirectory();
        const int c = b.AddDirectory();
        b.Long(a, 256, w1);
        b.Long(a, 257, h1);
        b.Long(c, 256, w2);
        b.Long(c, 257, h2);
        b.Raw(ifd0, 330, 4, 2,
              {uint8_t(offA), uint8_t(offA >> 8), uint8_t(offA >> 16), uint8_t(offA >> 24), uint8_t(offC),
               uint8_t(offC >> 8), uint8_t(offC >> 16), uint8_t(offC >> 24)});
        *outA = b.OffsetOf(a);
        *outC = b.OffsetOf(c);
        return b.Build();
    };
    uint32_t a = 0;
    uint32_t c = 0;
    // This pass is run only for the two offsets; its bytes are dropped. The second pass has the
    // same layout, so the offsets still fit.
    build(0, 0, &a, &c);
    uint32_t unused = 0;
    return build(a, c, &unused, &unused);
}

// Switches for BuildMrw. The defaults give a big-endian file with TTW before PRD and the preview
// reached through tags 136 and 137.
struct MrwLayout
{
    bool bigEndian = true;
    bool withTtw = true;
    // Has no effect unless withTtw is set.
    bool ttwFirst = true;
    bool otherBlock = false;
    // Below 16 bytes the block stays all zero, so width and height are not stored.
    uint32_t prdSize = 24;
    uint16_t width = 3008;
    uint16_t height = 2000;
    uint16_t orientation = 0;
    // Where the preview lives: tags 136/137 (offset from the TIFF header),
    // or the data of tag 128.
    bool previewByOffset = true;
    // Read only with previewByOffset; lets tag 137 disagree with the real preview length.
    uint32_t lengthOverride = 0; // 137 when non-zero
    bool makerHeader = true;
};

// Example: 24 becomes 00 00 00 18 with be set and 18 00 00 00 without.
inline void Put32(std::vector<uint8_t>& out, uint32_t v, bool be)
{
    if (be)
        out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else
        out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Takes the preview by value because its first byte is overwritten before it is stored. A reader
// has to put the FF back to get a JPEG.
inline std::vector<uint8_t> BuildMrw(const MrwLayout& m, std::vector<uint8_t> preview)
{
    // The stored preview does not start with a valid marker byte.
    if (!preview.empty())
        preview[0] = 0x00;
    auto buildTiff = [&](uint32_t previewOffset) {
        testing_tiff::TiffBlockBuilder b(m.bigEndian);
        const int ifd0 = b.AddDirectory();
        if (m.orientation)
            b.Short(ifd0, 274, m.orientation);
        const int exif = b.AddDirectory();
        b.Pointer(ifd0, 34665, exif);
        const int maker = b.AddDirectory(m.makerHeader);
        if (m.previewByOffset) {
            b.Long(maker, 136, previewOffset);
            b.Long(maker, 137, m.lengthOverride ? m.lengthOverride : uint32_t(preview.size()));
        } else {
            b.Long(maker, 136, 0);
            b.Undefined(maker, 128, preview);
        }
        b.MakerNote(exif, maker);
        return b.Build();
    };
    std::vector<uint8_t> tiff = buildTiff(0);
    if (m.previewByOffset) {
        // The preview is appended to the tag block before the TTW block is formed, so the block's
        // length covers it and the offset counts from the TIFF header. With tag 128 the preview is
        // inside the block already and one pass is enough.
        tiff = buildTiff(uint32_t(tiff.size()));
        tiff.insert(tiff.end(), preview.begin(), preview.end());
    }
    // One block: a zero byte, three name characters, a 32-bit length in file order, then the data.
    // The length does not count these eight leading bytes.
    auto block = [&](const char* name, const std::vector<uint8_t>& data, uint32_t declared) {
        std::vector<uint8_t> out = {0, uint8_t(name[0]), uint8_t(name[1]), uint8_t(name[2])};
        Put32(out, declared, m.bigEndian);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    std::vector<uint8_t> prd(m.prdSize, 0);
    // Height goes to bytes 12 and 13, width to 14 and 15, in file order. Height 2000 is 0x07D0: 07
    // D0 in a big-endian file, D0 07 in a little-endian one.
    if (prd.size() >= 16) {
        prd[12] = m.bigEndian ? uint8_t(m.height >> 8) : uint8_t(m.height);
        prd[13] = m.bigEndian ? uint8_t(m.height) : uint8_t(m.height >> 8);
        prd[14] = m.bigEndian ? uint8_t(m.width >> 8) : uint8_t(m.width);
        prd[15] = m.bigEndian ? uint8_t(m.width) : uint8_t(m.width >> 8);
    }
    std::vector<uint8_t> blocks;
    const std::vector<uint8_t> ttwBlock = block("TTW", tiff, uint32_t(tiff.size()));
    const std::vector<uint8_t> prdBlock = block("PRD", prd, uint32_t(prd.size()));
    const std::vector<uint8_t> other = block("WBG", std::vector<uint8_t>(12, 7), 12);
    // The order in the file is TTW, WBG, PRD or WBG, PRD, TTW. PRD is always there, even with
    // prdSize 0.
    if (m.withTtw && m.ttwFirst)
        blocks.insert(blocks.end(), ttwBlock.begin(), ttwBlock.end());
    if (m.otherBlock)
        blocks.insert(blocks.end(), other.begin(), other.end());
    blocks.insert(blocks.end(), prdBlock.begin(), prdBlock.end());
    if (m.withTtw && !m.ttwFirst)
        blocks.insert(blocks.end(), ttwBlock.begin(), ttwBlock.end());
    std::vector<uint8_t> out = {0, 'M', 'R', uint8_t(m.bigEndian ? 'M' : 'I')};
    Put32(out, uint32_t(blocks.size()), m.bigEndian);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}
