/*
 * Checks pixmap storage, the geometry used to fit one size into another, and the reading of
 * device-independent bitmaps. The pixmap tests create small images and compare strides, plane
 * offsets and pixels with figures worked out by hand. The bitmap tests describe a file in a
 * DibLayout, turn it into bytes with MakeDib and pass those to the loader, mostly changing one
 * field of a valid layout at a time. MakeDib gives each stored row different bytes, so a flipped
 * image or a wrong pixel start shows up in the values read back.
 */
#include "media/pixmap/XpPixmap.h"
#include "media/pixmap/XpPixmapLoader.h"
#include "media/pixmap/XpRect.h"

#include "platform/paths/XpPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <memory>
#include <vector>

namespace {

struct PlaneExpect
{
    // The offset is in bytes from the start of the pixel buffer, not from the previous plane.
    int width, height, stride, offset;
};

// A fatal assertion in here leaves only this helper; the calling test carries on with its next
// statement.
void ExpectPlanes(const XpPixmapBase& pm, const std::vector<PlaneExpect>& expected)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        const XpPlaneBase* plane = pm.GetPlane(int(i));
        ASSERT_NE(plane, nullptr) << i;
        EXPECT_EQ(plane->Width(), expected[i].width) << "plane " << i;
        EXPECT_EQ(plane->Height(), expected[i].height) << "plane " << i;
        EXPECT_EQ(plane->Stride(), expected[i].stride) << "plane " << i;
        EXPECT_EQ(plane->Data() - pm.Pixels(), expected[i].offset) << "plane " << i;
    }
}

TEST(XpPixmap, CreateLaysOutPlanesPerInstance)
{
    XpPixmapBGR24NoHandle bgr;
    ASSERT_EQ(bgr.Create(5, 2), XP_OK);
    EXPECT_EQ(bgr.ByteSize(), 32u);
    // A row of 5 pixels takes 15 bytes, padded to 16, and two rows make 32. Planes past the real
    // ones exist but are empty, and point to the end of the buffer.
    ExpectPlanes(bgr, {{5, 2, 16, 0}, {0, 0, 0, 32}, {0, 0, 0, 32}, {0, 0, 0, 32}});

    XpPixmapBGRA32 bgra;
    ASSERT_EQ(bgra.Create(5, 2), XP_OK);
    EXPECT_EQ(bgra.ByteSize(), 40u);
    ExpectPlanes(bgra, {{5, 2, 20, 0}, {0, 0, 0, 40}});

    XpPixmapYCbCr ycc;
    ASSERT_EQ(ycc.Create(5, 2), XP_OK);
    EXPECT_EQ(ycc.ByteSize(), 30u);
    // Unlike BGR, this format has no row padding: 5 * 3 = 15 bytes per row.
    ExpectPlanes(ycc, {{5, 2, 15, 0}, {0, 0, 0, 30}});

    XpPixmapYCbCr420 yuv;
    ASSERT_EQ(yuv.Create(5, 3), XP_OK);
    EXPECT_EQ(yuv.ByteSize(), 19u);
    EXPECT_EQ(yuv.PlaneCount(), 3);
    // The chroma sides are halved and rounded down: 5x3 gives 2x1. The planes follow each other
    // without gaps, 15 + 2 + 2 = 19 bytes, and index 3 is still answered although the plane count
    // is 3.
    ExpectPlanes(yuv, {{5, 3, 5, 0}, {2, 1, 2, 15}, {2, 1, 2, 17}, {0, 0, 0, 19}});
}

TEST(XpPixmap, BgrStrideRoundsUpToFourBytes)
{
    // Width 3 needs 9 bytes and is padded to 12, while width 4 needs exactly 12 and gets no
    // padding.
    const int expected[] = {4, 8, 12, 12, 16};
    for (int w = 1; w <= 5; ++w) {
        XpPixmapBGR24 pm;
        ASSERT_EQ(pm.Create(w, 1), XP_OK);
        EXPECT_EQ(pm.Stride(), expected[w - 1]) << "width " << w;
    }
}

TEST(XpPixmap, PlaneAnswersAreConstantPerPixelType)
{
    struct Case
    {
        std::unique_ptr<XpPixmapBase> pm;
        int index, bpp, channels, mask;
    };
    // Each channel has its own bit: 7 is 1 + 2 + 4, and 112 is 16 + 32 + 64, which the 4:2:0
    // format spreads over its three planes. An index past the real planes reports one 8-bit
    // channel with an empty mask.
    Case cases[] = {
        {std::make_unique<XpPixmapBGR24NoHandle>(), 0, 24, 3, 7},
        {std::make_unique<XpPixmapBGR24NoHandle>(), 1, 8, 1, 0},
        {std::make_unique<XpPixmapBGRA32>(), 0, 32, 4, 15},
        {std::make_unique<XpPixmapYCbCr>(), 0, 24, 3, 112},
        {std::make_unique<XpPixmapYCbCr420>(), 0, 8, 1, 16},
        {std::make_unique<XpPixmapYCbCr420>(), 1, 8, 1, 32},
        {std::make_unique<XpPixmapYCbCr420>(), 2, 8, 1, 64},
        {std::make_unique<XpPixmapYCbCr420>(), 3, 8, 1, 0},
    };
    for (auto& c : cases) {
        ASSERT_EQ(c.pm->Create(4, 4), XP_OK);
        EXPECT_EQ(c.pm->PlaneBitsPerPixel(c.index), c.bpp);
        EXPECT_EQ(c.pm->PlaneBitsPerChannel(c.index), 8);
        EXPECT_EQ(c.pm->PlaneChannelCount(c.index), c.channels);
        EXPECT_EQ(c.pm->PlaneChannelMask(c.index), c.mask);
    }
}

TEST(XpPixmap, HandlesAndHeadersFollowTheAllocator)
{
    XpPixmapBGR24 dib;
    XpPixmapBGR24NoHandle plain;
    XpPixmapYCbCr ycc;
    for (XpPixmapBase* pm : {static_cast<XpPixmapBase*>(&dib), static_cast<XpPixmapBase*>(&plain),
                             static_cast<XpPixmapBase*>(&ycc)})
        ASSERT_EQ(pm->Create(3, 2), XP_OK);
    // The handle is the pixel pointer itself, so it is valid only as long as the pixels are.
    EXPECT_EQ(dib.GetBitmapHandle(), static_cast<XpBitmapHandle>(dib.Pixels()));
    EXPECT_EQ(plain.GetBitmapHandle(), nullptr);
    EXPECT_EQ(ycc.GetBitmapHandle(), nullptr);
    EXPECT_EQ(ycc.GetBitmapInfo(), nullptr);
    // The header depends on the pixel format and not on the handle: the BGR pixmap without a
    // handle still has one.
    const XpBitmapInfoHeader* info = plain.GetBitmapInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->biWidth, 3);
    // In a bitmap header a negative height means that the first row in memory is the top one.
    EXPECT_EQ(info->biHeight, -2);
    EXPECT_EQ(info->biBitCount, 24);
    // Padding counts: 3 pixels take 9 bytes, padded to 12, times 2 rows.
    EXPECT_EQ(info->biSizeImage, 24u);
}

TEST(XpPixmap, ReleaseEmptiesAndCreateResizes)
{
    XpPixmapBGR24NoHandle pm;
    ASSERT_EQ(pm.Create(8, 8), XP_OK);
    // Creating again without a release in between replaces the old image and its size.
    ASSERT_EQ(pm.Create(2, 3), XP_OK);
    EXPECT_EQ(pm.Width(), 2);
    EXPECT_EQ(pm.Height(), 3);
    pm.Release();
    EXPECT_TRUE(pm.IsEmpty());
    EXPECT_EQ(pm.ByteSize(), 0u);
    EXPECT_EQ(pm.Width(), 0);
    EXPECT_EQ(pm.GetPlane(0), nullptr);
    EXPECT_EQ(pm.PlaneChannelMask(0), 7); // constant answers stay available
    // A second release on an empty pixmap must do nothing.
    pm.Release();
    EXPECT_TRUE(pm.IsEmpty());
}

TEST(XpPixmap, SizesOutsideThePixelBudgetAreRefused)
{
    struct Case
    {
        int w, h;
        XpResult expected;
    };
    // Two limits apply: no side above 65535, and no more than 16384 * 16384 pixels in total.
    // 65535x65535 passes the first and fails the second; 16385x16384 is a single column too many.
    const Case cases[] = {
        {0, 5, XP_E_OUT_OF_MEMORY},
        {5, 0, XP_E_OUT_OF_MEMORY},
        {-1, 5, XP_E_OUT_OF_MEMORY},
        {65536, 1, XP_E_OUT_OF_MEMORY},
        {1, 65536, XP_E_OUT_OF_MEMORY},
        {65535, 65535, XP_E_OUT_OF_MEMORY},
        {16385, 16384, XP_E_OUT_OF_MEMORY},
        {65535, 1, XP_OK},
        {1, 65535, XP_OK},
    };
    for (const auto& c : cases) {
        XpPixmapBGR24NoHandle pm;
        // The pixmap holds an image beforehand, so the emptiness check shows that a refused size
        // also discards the old pixels.
        ASSERT_EQ(pm.Create(4, 4), XP_OK);
        EXPECT_EQ(pm.Create(c.w, c.h), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(pm.IsEmpty(), c.expected != XP_OK);
    }
    EXPECT_TRUE(XpIsPixmapSizeAllowed(16384, 16384));
    EXPECT_FALSE(XpIsPixmapSizeAllowed(16384, 16385));
}

TEST(XpPixmap, CloneCopiesPixels)
{
    XpPixmapBGR24NoHandle pm;
    ASSERT_EQ(pm.Create(3, 2), XP_OK);
    FillPixmapColor(&pm, 1, 2, 3);
    // The caller owns the clone, hence the unique_ptr.
    std::unique_ptr<XpPixmapBGR24NoHandle> copy(pm.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Width(), 3);
    // The whole buffers are compared, row padding included.
    EXPECT_EQ(std::vector<uint8_t>(copy->Pixels(), copy->Pixels() + copy->ByteSize()),
              std::vector<uint8_t>(pm.Pixels(), pm.Pixels() + pm.ByteSize()));
    XpPixmapBGR24NoHandle empty;
    EXPECT_EQ(empty.Clone(), nullptr);
}

TEST(FillPixmapColor, WritesEveryPixelAndLeavesRowPadding)
{
    XpPixmapBGR24NoHandle pm;
    ASSERT_EQ(pm.Create(3, 2), XP_OK);
    // The colour is passed as red, green, blue but stored as blue, green, red, so the bytes come
    // out as 30, 20, 10.
    FillPixmapColor(&pm, 10, 20, 30);
    for (int y = 0; y < 2; ++y) {
        const uint8_t* row = pm.Row(y);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(row[3 * x], 30);
            EXPECT_EQ(row[3 * x + 1], 20);
            EXPECT_EQ(row[3 * x + 2], 10);
        }
        // Three pixels fill bytes 0 to 8 of a 12-byte row. The padding still holds the zeros it
        // had after creation.
        EXPECT_EQ(row[9], 0);
        EXPECT_EQ(row[11], 0);
    }
}

// ---------------------------------------------------------------------------

struct FitCase
{
    int w, h, maxW, maxH, outW, outH;
};

TEST(FitSizeKeepAspect, Table)
{
    // The side that hits its limit first sets the scale. For 3000x4000 in 160x120 that is the
    // height, giving a width of 3000 * 120 / 4000 = 90; for 100x50 it is the width, giving a
    // height of 50 * 160 / 100 = 80. A zero limit or a negative side gives 0x0.
    const FitCase cases[] = {
        {4000, 3000, 160, 120, 160, 120},
        {3000, 4000, 160, 120, 90, 120},
        {4000, 3000, 0, 120, 0, 0},
        {4000, 3000, 160, 0, 0, 0},
        {4000, 0, 160, 120, 0, 0},
        {100, 50, 160, 120, 160, 80},               // enlarges
        {0, 50, 160, 120, 0, 120},                  // height-limited with w = 0
        {65535, 65535, 65535, 40000, 40000, 40000}, // products beyond 32 bits
        {2000000000, 1000000000, 160, 120, 160, 80},
        {-4, 3, 160, 120, 0, 0},
        {1, 300, 160, 120, 1, 120}, // a side that rounds to 0 keeps 1
        {300, 1, 160, 120, 160, 1},
        {1, 65535, 160, 120, 1, 120},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that the function writes both outputs even when the answer is zero.
        int w = -1;
        int h = -1;
        FitSizeKeepAspect(c.w, c.h, c.maxW, c.maxH, &w, &h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    }
}

TEST(XpRect, CenterFitTable)
{
    struct Case
    {
        XpRect rect, box, expected;
    };
    // The size is fitted first and then centred in the box; the rectangle's old position doesn't
    // matter. 3000x4000 becomes 90x120, so left is (160 - 90) / 2 = 35 and right is 125. An odd
    // remainder rounds down: (161 - 120) / 2 gives 20. A rectangle without height collapses to the
    // centre point.
    const Case cases[] = {
        {{0, 0, 3000, 4000}, {0, 0, 160, 120}, {35, 0, 125, 120}},
        {{0, 0, 4000, 3000}, {0, 0, 160, 120}, {0, 0, 160, 120}},
        {{0, 0, 4000, 3000}, {10, 20, 170, 140}, {10, 20, 170, 140}},
        {{5, 5, 105, 55}, {0, 0, 160, 120}, {0, 20, 160, 100}},
        {{0, 0, 100, 100}, {0, 0, 161, 120}, {20, 0, 140, 120}},
        {{0, 0, 10, 0}, {0, 0, 160, 120}, {80, 60, 80, 60}},
    };
    for (const auto& c : cases) {
        XpRect r = c.rect;
        r.CenterFit(c.box);
        EXPECT_EQ(r, c.expected) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(XpRect, IntersectAndEmptiness)
{
    XpRect r;
    // Right and bottom edges are exclusive, so rectangles that merely touch at x = 10 don't
    // overlap, and the result is reset to zeros.
    EXPECT_FALSE(r.Intersect({0, 0, 10, 10}, {10, 0, 20, 10}));
    EXPECT_EQ(r, XpRect(0, 0, 0, 0));
    EXPECT_TRUE(r.Intersect({0, 0, 10, 10}, {5, -5, 20, 7}));
    EXPECT_EQ(r, XpRect(5, 0, 10, 7));
    EXPECT_EQ(r.Width(), 5);
    EXPECT_EQ(r.Height(), 7);
    EXPECT_TRUE(XpRect(3, 3, 3, 9).IsEmpty());
    // A right edge left of the left edge counts as empty, not as a negative width.
    EXPECT_TRUE(XpRect(5, 0, 4, 9).IsEmpty());
    EXPECT_FALSE(XpRect(0, 0, 1, 1).IsEmpty());
    EXPECT_NE(XpRect(0, 0, 1, 1), XpRect(0, 0, 1, 2));
}

// ---------------------------------------------------------------------------
// Device-independent bitmaps built in memory.

struct DibLayout
{
    // The defaults describe a valid 3x2 bitmap with 24 bits per pixel, so a test sets only the
    // fields it is about.
    bool fileHeader = true;
    uint32_t biSize = 40;
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    // Number of bytes cut off the end of the finished bitmap.
    int32_t truncateBy = 0;
};

void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    // Bitmap fields are stored low byte first, whatever the byte order of the machine.
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// Pixel bytes are (row index stored, byte index) so rows can be told apart.
std::vector<uint8_t> MakeDib(const DibLayout& s)
{
    std::vector<uint8_t> v;
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 words, so 12 bytes.
    const int stride = (s.bitCount * s.width + 31) / 32 * 4;
    const int rows = s.height < 0 ? -s.height : s.height;
    if (s.fileHeader) {
        // Low byte first, this becomes the letters "BM". The other 12 bytes of the file header
        // stay zero, including the pixel offset, so the loader has to work out the pixel start
        // from the info header.
        Put16(v, 0x4D42);
        Put32(v, 0);
        Put32(v, 0);
        Put32(v, 0);
    }
    Put32(v, s.biSize);
    Put32(v, uint32_t(s.width));
    Put32(v, uint32_t(s.height));
    Put16(v, 1);
    Put16(v, s.bitCount);
    Put32(v, s.compression);
    // Five zero fields complete the basic 40-byte header.
    for (int i = 0; i < 5; ++i)
        Put32(v, 0);
    // Longer headers are filled up with a conspicuous byte. biSize must be at least 40, because
    // the unsigned subtraction would wrap below that.
    v.resize(v.size() + (s.biSize - 40), 0xEE);
    // With compression 3, a 40-byte header is followed by three 4-byte colour masks; the longer
    // headers have room for them inside.
    if (s.compression == 3 && s.biSize == 40)
        v.resize(v.size() + 12, 0xEE);
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < stride; ++b)
            v.push_back(uint8_t(r * 16 + b));
    v.resize(v.size() - size_t(s.truncateBy));
    return v;
}

TEST(PixmapFromDIB, ComesOutTopDown)
{
    for (bool fileHeader : {true, false}) {
        DibLayout layout;
        layout.fileHeader = fileHeader;
        const auto dib = MakeDib(layout);
        std::unique_ptr<XpPixmapBase> pm(PixmapFromDIB(dib.data(), uint32_t(dib.size())));
        ASSERT_NE(pm, nullptr);
        EXPECT_TRUE(XpIsBGR24(*pm));
        EXPECT_NE(pm->GetBitmapHandle(), nullptr);
        ASSERT_EQ(pm->Width(), 3);
        ASSERT_EQ(pm->Height(), 2);
        // Rows are stored bottom-up, so the top row of the image is stored row 1, whose first byte
        // is 1 * 16 + 0.
        EXPECT_EQ(pm->Row(0)[0], 16); // last stored row
        EXPECT_EQ(pm->Row(0)[8], 16 + 8);
        EXPECT_EQ(pm->Row(1)[0], 0);
    }
}

TEST(PixmapFromDIB, PixelStartFollowsHeaderKind)
{
    struct Case
    {
        uint32_t biSize, compression;
        uint16_t bitCount;
    };
    // With the 14-byte file header, the pixels start at 14 + 40 + 12 = 66, 14 + 108 = 122, 14 +
    // 124 = 138 and 14 + 40 = 54. A start that is too early would read the 0xEE filler instead.
    const Case cases[] = {{40, 3, 32}, {108, 3, 32}, {124, 0, 24}, {40, 0, 32}};
    for (const auto& c : cases) {
        DibLayout layout;
        layout.biSize = c.biSize;
        layout.compression = c.compression;
        layout.bitCount = c.bitCount;
        const auto dib = MakeDib(layout);
        std::unique_ptr<XpPixmapBase> pm(PixmapFromDIB(dib.data(), uint32_t(dib.size())));
        ASSERT_NE(pm, nullptr) << c.biSize;
        EXPECT_EQ(pm->PlaneBitsPerPixel(0), c.bitCount);
        EXPECT_EQ(pm->Row(1)[0], 0) << c.biSize;
        EXPECT_EQ(pm->Row(0)[1], 17) << c.biSize;
    }
}

TEST(PixmapFromDIB, RefusesMalformedBitmaps)
{
    auto refused = [](DibLayout layout) {
        const auto dib = MakeDib(layout);
        std::unique_ptr<XpPixmapBase> pm(PixmapFromDIB(dib.data(), uint32_t(dib.size())));
        return pm == nullptr;
    };
    DibLayout s;
    // The unchanged layout must be accepted, otherwise the refusals below would prove nothing
    // about the field being changed.
    EXPECT_FALSE(refused(s));
    s = {};
    // A negative height announces rows stored top-down, which the loader does not accept.
    s.height = -2;
    EXPECT_TRUE(refused(s));
    s = {};
    s.width = 0;
    EXPECT_TRUE(refused(s));
    s = {};
    s.bitCount = 16;
    EXPECT_TRUE(refused(s));
    s = {};
    s.bitCount = 8;
    EXPECT_TRUE(refused(s));
    s = {};
    s.bitCount = 0;
    EXPECT_TRUE(refused(s));
    s = {};
    s.truncateBy = 1;
    EXPECT_TRUE(refused(s));
    s = {};
    s.fileHeader = false;
    s.truncateBy = 1;
    EXPECT_TRUE(refused(s));
    EXPECT_EQ(PixmapFromDIB(nullptr, 100), nullptr);
    // One byte shorter than the smallest info header.
    const uint8_t tiny[39] = {'B', 'M'};
    EXPECT_EQ(PixmapFromDIB(tiny, sizeof tiny), nullptr);
}

TEST(PixmapFromDIB, HugeClaimsDoNotWrapOrAllocate)
{
    // Stride × height beyond 32 bits and sizes beyond the pixel budget.
    const int32_t sizes[][2] = {{0x7FFFFFFF, 0x7FFFFFFF}, {0x20000000, 16}, {70000, 1}, {20000, 20000}};
    // 0x20000000 pixels of 24 bits are 3 * 2^32 bits, which would wrap to 0 in 32-bit arithmetic.
    // 70000 exceeds the limit for a side, and 20000x20000 the limit for the total.
    for (const auto& wh : sizes) {
        DibLayout layout;
        // A 1x1 bitmap is built first and its size fields are overwritten afterwards, so the test
        // itself never allocates the claimed size.
        layout.width = 1;
        layout.height = 1;
        auto dib = MakeDib(layout);
        // The info header follows the 14-byte file header; width is at byte 4 in it and height at
        // byte 8.
        const size_t info = 14;
        for (int i = 0; i < 4; ++i) {
            dib[info + 4 + i] = uint8_t(uint32_t(wh[0]) >> (8 * i));
            dib[info + 8 + i] = uint8_t(uint32_t(wh[1]) >> (8 * i));
        }
        EXPECT_EQ(PixmapFromDIB(dib.data(), uint32_t(dib.size())), nullptr) << wh[0] << "x" << wh[1];
    }
}

TEST(PixmapFromBitmapFile, ReadsFilesAndNumberedResources)
{
    char pattern[] = "/tmp/lumaroo-bitmaps-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    const auto dib = MakeDib(DibLayout{});
    std::ofstream(root / "bmp131.bmp", std::ios::binary).write(reinterpret_cast<const char*>(dib.data()), std::streamsize(dib.size()));
    std::ofstream(root / "empty.bmp").close();
    const XpString folder = XpPathFromNative(root.string());

    // The number becomes part of the file name, so 131 finds bmp131.bmp.
    std::unique_ptr<XpPixmapBase> pm(PixmapFromBitmapResource(folder, 131));
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->Width(), 3);
    EXPECT_EQ(pm->Row(0)[0], 16);
    EXPECT_EQ(PixmapFromBitmapResource(folder, 132), nullptr);
    EXPECT_EQ(PixmapFromBitmapFile(JoinPath(folder, XpString(L"empty.bmp"))), nullptr);
    // A directory in place of a file must give null, just like the missing and the empty file.
    EXPECT_EQ(PixmapFromBitmapFile(folder), nullptr);
    std::filesystem::remove_all(root);
}

} // namespace
