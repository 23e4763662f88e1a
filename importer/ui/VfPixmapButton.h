#pragma once
// Buttons drawn entirely from bitmap resources: four images (normal, pushed,
// disabled, mouse over) composed once onto the button's background colour and
// then painted as they are, never scaled or blended while painting.  The
// multi-state form keeps one such set per state and steps through the states
// when clicked, for a toggle with more than two looks.

#include "media/pixmap/XpPixmap.h"
#include "platform/text/XpString.h"

#include <QAbstractButton>
#include <array>
#include <cstdint>
#include <memory>

class XpPixmapBase;

// Blends the BGRA rectangle (sx, sy, w, h) of `source` onto `destination` at
// (dx, dy), clipped against both: alpha 0 keeps the destination, 255 copies,
// anything between moves each channel by (a * (s - d)) >> 8.
void BlendBgraOntoBgr(XpPixmapBase& destination, int dx, int dy, int w, int h,
                      const XpPixmapBase& source, int sx, int sy);

class VfPixmapButton : public QAbstractButton
{
public:
    // The background colour as 0x00BBGGRR; this value follows the palette's
    // button colour instead.
    static constexpr uint32_t kSystemColor = 0xFFFFFFFF;
    enum : int {
        kImageNormal = 0,
        kImagePushed = 1,
        kImageDisabled = 2,
        kImageHover = 3,
        kImageCount = 4
    };

    explicit VfPixmapButton(QWidget* parent = nullptr);
    ~VfPixmapButton() override;

    // One bitmap resource holding the four images stacked top to bottom.
    virtual void SetBitmapStrip(uint32_t id);
    // Four bitmap resources, one per image.
    virtual void SetBitmaps(uint32_t normal, uint32_t pushed, uint32_t disabled, uint32_t hover);
    void SetBackgroundColor(uint32_t color);
    // Makes the button exactly as large as its normal image.
    virtual void SizeToImage();
    virtual void SetTooltipId(uint32_t id);
    virtual void SetTooltipText(const XpString& text);
    // The check value a caller sets; the same value again changes nothing
    // and repaints nothing.
    virtual void SetCheckValue(int value);
    int GetCheckValue() const { return m_lastCheck; }

    // 2 when disabled, else 1 while pushed, else 3 while the mouse is over
    // it, else 0.
    int GetImageIndex() const;
    // The image of that index that painting uses; null while empty.
    virtual const XpPixmapBase* GetPaintedImage(int index) const;
    // The tooltip: the text, else the string resource of the tooltip id or
    // of the control id (the object name); empty when there is none.
    XpString GetTooltip() const;

    // The folder of the bitmap resources: res/ beside the program.
    static XpString ResourceFolder();

protected:
    // Paints the image of the current index; nothing else.
    virtual void DrawButton();
    // Builds the images again when something they depend on changed.
    virtual void LoadImages();

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    // The colour transparent image parts show, as red, green and blue.
    void BackgroundRgb(uint8_t* red, uint8_t* green, uint8_t* blue) const;
    // Makes `image` from `height` rows of `strip` starting at row `top`: a
    // 32-bit strip composed onto the background, a 24-bit one copied.
    void CutImage(XpPixmapBGR24& image, const XpPixmapBase& strip, int top, int height) const;
    uint32_t StripId() const { return m_stripId; }

    // The images are built again before the next painting or sizing.
    bool m_reload = true;

private:
    void SetHover(bool hover);

    bool m_hover = false;
    uint32_t m_background = kSystemColor;
    std::array<XpPixmapBGR24, kImageCount> m_images;
    uint32_t m_stripId = 0;
    std::array<uint32_t, kImageCount> m_imageIds{};
    int m_lastCheck = -1;
    uint32_t m_tooltipId = 0;
    XpString m_tooltipText;
};

class VfPixmapButtonMultiState : public VfPixmapButton
{
public:
    // At least one state: fewer count as one.
    explicit VfPixmapButtonMultiState(int states, QWidget* parent = nullptr);
    ~VfPixmapButtonMultiState() override;

    // Both ignore a state that does not exist.
    void SetState(int state);
    void SetCheck(bool on);
    int GetState() const { return m_state; }
    int GetStateCount() const { return m_count; }

    // Only a strip builds the images of this button.
    void SetBitmaps(uint32_t normal, uint32_t pushed, uint32_t disabled, uint32_t hover) override;
    // A value naming another existing state moves to it; any other value is
    // kept as the plain button keeps it.
    void SetCheckValue(int value) override;
    const XpPixmapBase* GetPaintedImage(int index) const override;

protected:
    void LoadImages() override;
    // A click moves to the next state, the last one back to the first.
    void nextCheckState() override;

private:
    using ImageSet = std::array<XpPixmapBGR24, kImageCount>;

    int m_count = 1;
    std::unique_ptr<ImageSet[]> m_sets;
    std::unique_ptr<int[]> m_successors;
    int m_state = 0;
};
