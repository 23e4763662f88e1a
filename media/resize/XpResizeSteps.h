#pragma once
// The steps of the fast resize and of the Lanczos-3 resize, over plain views
// of pixel rows.  Each fast step exists for 3 (BGR) and 4 (BGRA) bytes per
// pixel and treats every byte of a pixel as an independent channel.

#include <cstddef>
#include <cstdint>
#include <vector>

struct XpPixelView
{
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t stride = 0;

    uint8_t* Row(int y) const { return data + ptrdiff_t(y) * stride; }
};

// dst is (W/2, H/2) or (W/3, H/3) of src.
template <int Bpp> void ResizeBox2x2(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeBox3x3(const XpPixelView& dst, const XpPixelView& src);

// Width passes: dst has src's height.
template <int Bpp> void ResizeHalveWidth(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeAreaWidth(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeReplicateWidth(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeCubicWidth(const XpPixelView& dst, const XpPixelView& src);

// Height passes: dst has src's width.
template <int Bpp> void ResizeHalveHeight(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeAreaHeight(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeReplicateHeight(const XpPixelView& dst, const XpPixelView& src);
template <int Bpp> void ResizeCubicHeight(const XpPixelView& dst, const XpPixelView& src);

// Lanczos-3 weight table of one direction: for each of n outputs, t weights
// (16.16 fixed point) and t source indices already clamped into the source.
struct LanczosTable
{
    int32_t n = 0;
    int32_t t = 0;
    std::vector<int32_t> weights;
    std::vector<int32_t> indices;
};

double Lanczos3(double x);
void BuildLanczosTableDown(LanczosTable* table, int sourceSize, int outputSize);
void BuildLanczosTableUp(LanczosTable* table, int sourceSize, int outputSize);
void FreeLanczosTable(LanczosTable* table);
// BGR only; dst has src's height (width pass) or width (height pass).
void LanczosPassWidth(const XpPixelView& dst, const XpPixelView& src, const LanczosTable& table);
void LanczosPassHeight(const XpPixelView& dst, const XpPixelView& src, const LanczosTable& table);
