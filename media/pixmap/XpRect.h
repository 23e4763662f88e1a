#pragma once
// Plain size and rectangle values of the image code.  Rectangles exclude
// their right and bottom edges.

#include <cstdint>

struct XpSize
{
    XpSize() = default;
    XpSize(int w, int h) : width(w), height(h) {}
    void Clear() { width = height = 0; }
    bool operator==(const XpSize&) const = default;

    int32_t width = 0;
    int32_t height = 0;
};

struct XpRect
{
    XpRect() = default;
    XpRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

    void Set(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void Clear() { Set(0, 0, 0, 0); }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return !(left < right && top < bottom); }
    bool operator==(const XpRect&) const = default;

    // this = a ∩ b; an empty result becomes (0, 0, 0, 0) and gives false.
    bool Intersect(const XpRect& a, const XpRect& b);
    // Fits this rectangle's size into box, keeping its aspect, centred.
    void CenterFit(const XpRect& box);

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The one aspect-fit rule: height-limited when w/h < maxW/maxH, else
// width-limited; (0, 0) when a height is 0 or any value is negative.  A
// fitted side of a picture with both sides above 0 is at least 1.
void FitSizeKeepAspect(int w, int h, int maxW, int maxH, int* outWidth, int* outHeight);
