/*
 * Draws push buttons from ready-made bitmaps. The setters for bitmaps and background only mark the
 * images stale; the next paint or SizeToImage calls LoadImages, which loads the resources and has
 * CutImage turn them into opaque 24-bit images. Painting then picks one image from the disabled,
 * pushed and hover flags and copies it out. The multi-state button replaces the loading and the
 * image lookup, so the plain button's painting and sizing work on the set of its current state.
 */
#include "importer/ui/VfPixmapButton.h"

#include "importer/framework/XfLanguageResources.h"
#include "media/pixmap/XpPixmapLoader.h"
#include "platform/paths/XpPath.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cstring>

namespace {

std::unique_ptr<XpPixmapBase> LoadBitmap(uint32_t id)
{
    return std::unique_ptr<XpPixmapBase>(
        PixmapFromBitmapResource(VfPixmapButton::ResourceFolder(), static_cast<int>(id)));
}

// A negative origin on either side cuts the start of the span on both.
void ClipOrigin(int& destination, int& source, int& length)
{
    // With destination -3, source 0 and length 10 this gives destination 0, source 3 and length 7.
    // The length may end up negative, which the caller's loops treat as nothing to do.
    if (destination < 0) {
        source -= destination;
        length += destination;
        destination = 0;
    }
    if (source < 0) {
        destination -= source;
        length += source;
        source = 0;
    }
}

QString ToQt(const XpString& text)
{
    return QString::fromStdWString(std::wstring(text.View()));
}

} // namespace

void BlendBgraOntoBgr(XpPixmapBase& destination, int dx, int dy, int w, int h,
                      const XpPixmapBase& source, int sx, int sy)
{
    if (!XpIsBGR24(destination) || !XpIsBGRA32(source) || destination.IsEmpty() || source.IsEmpty())
        return;
    ClipOrigin(dx, sx, w);
    ClipOrigin(dy, sy, h);
    w = std::min({w, destination.Width() - dx, source.Width() - sx});
    h = std::min({h, destination.Height() - dy, source.Height() - sy});
    for (int y = 0; y < h; ++y) {
        uint8_t* d = destination.Row(dy + y) + dx * 3;
        const uint8_t* s = source.Row(sy + y) + sx * 4;
        for (int x = 0; x < w; ++x, d += 3, s += 4) {
            const int a = s[3];
            if (a == 0)
                continue;
            // Full opacity needs its own case because the shift divides by 256: with d 100 and s
            // 200, alpha 255 would give 100 + (25500 >> 8) = 199. Alpha 128 gives 100 + (12800 >>
            // 8) = 150.
            for (int c = 0; c < 3; ++c) {
                if (a == 255)
                    d[c] = s[c];
                else
                    d[c] = static_cast<uint8_t>(d[c] + ((a * (s[c] - d[c])) >> 8));
            }
        }
    }
}

VfPixmapButton::VfPixmapButton(QWidget* parent) : QAbstractButton(parent)
{
    // The images cover the whole button: nothing is erased under them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

VfPixmapButton::~VfPixmapButton() = default;

XpString VfPixmapButton::ResourceFolder()
{
    return JoinPath(GetProgramDirectory(), XpString(L"res"));
}

void VfPixmapButton::SetBitmapStrip(uint32_t id)
{
    m_stripId = id;
    m_reload = true;
}

void VfPixmapButton::SetBitmaps(uint32_t normal, uint32_t pushed, uint32_t disabled, uint32_t hover)
{
    m_imageIds = {normal, pushed, disabled, hover};
    // LoadImages prefers the strip, so a strip set earlier has to be forgotten for these four to
    // be used.
    m_stripId = 0;
    m_reload = true;
}

void VfPixmapButton::SetBackgroundColor(uint32_t color)
{
    m_background = color;
    m_reload = true;
}

void VfPixmapButton::SizeToImage()
{
    LoadImages();
    const XpPixmapBase* image = GetPaintedImage(kImageNormal);
    if (image)
        setFixedSize(image->Width(), image->Height());
}

void VfPixmapButton::SetTooltipId(uint32_t id)
{
    m_tooltipId = id;
}

void VfPixmapButton::SetTooltipText(const XpString& text)
{
    m_tooltipText = text;
}

void VfPixmapButton::SetCheckValue(int value)
{
    if (value == m_lastCheck)
        return;
    m_lastCheck = value;
    if (isCheckable())
        setChecked(value != 0);
    update();
}

int VfPixmapButton::GetImageIndex() const
{
    // The order is the priority: a disabled button under the mouse shows the disabled image, and a
    // pushed one keeps the pushed image while hovered.
    if (!isEnabled())
        return kImageDisabled;
    if (isDown())
        return kImagePushed;
    if (m_hover)
        return kImageHover;
    return kImageNormal;
}

const XpPixmapBase* VfPixmapButton::GetPaintedImage(int index) const
{
    if (index < 0 || index >= kImageCount || m_images[index].IsEmpty())
        return nullptr;
    return &m_images[index];
}

XpString VfPixmapButton::GetTooltip() const
{
    if (!m_tooltipText.IsEmpty())
        return m_tooltipText;
    uint32_t id = m_tooltipId;
    if (id == 0)
        id = objectName().toUInt();
    return id == 0 ? XpString() : XfLoadString(id);
}

void VfPixmapButton::BackgroundRgb(uint8_t* red, uint8_t* green, uint8_t* blue) const
{
    // The marker is tested before the bytes are taken apart, because as a plain colour it would
    // read as white. A colour of 0x00FF8000 gives red 0, green 128 and blue 255.
    if (m_background == kSystemColor) {
        const QColor color = palette().color(QPalette::Button);
        *red = static_cast<uint8_t>(color.red());
        *green = static_cast<uint8_t>(color.green());
        *blue = static_cast<uint8_t>(color.blue());
        return;
    }
    *red = static_cast<uint8_t>(m_background & 0xFF);
    *green = static_cast<uint8_t>((m_background >> 8) & 0xFF);
    *blue = static_cast<uint8_t>((m_background >> 16) & 0xFF);
}

void VfPixmapButton::CutImage(XpPixmapBGR24& image, const XpPixmapBase& strip, int top,
                              int height) const
{
    if (image.Create(strip.Width(), height) != XP_OK)
        return;
    if (XpIsBGRA32(strip)) {
        uint8_t red = 0, green = 0, blue = 0;
        BackgroundRgb(&red, &green, &blue);
        // The fill has to come first: the blend reads the destination, and fully transparent
        // pixels leave it as it is.
        FillPixmapColor(&image, red, green, blue);
        BlendBgraOntoBgr(image, 0, 0, strip.Width(), height, strip, 0, top);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(strip.Width()) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.Row(y), strip.Row(top + y), rowBytes);
}

void VfPixmapButton::LoadImages()
{
    if (!m_reload)
        return;
    // Cleared before loading, so a missing resource is not looked up again at each paint; its
    // image keeps what it held until something marks the images stale again.
    m_reload = false;
    if (m_stripId != 0) {
        const std::unique_ptr<XpPixmapBase> strip = LoadBitmap(m_stripId);
        if (!strip)
            return;
        // Rows left over by the division are not used: a strip of 90 rows gives four images of 22
        // rows and drops the last 2.
        const int quarter = strip->Height() / kImageCount;
        for (int i = 0; i < kImageCount; ++i)
            CutImage(m_images[i], *strip, i * quarter, quarter);
        return;
    }
    for (int i = 0; i < kImageCount; ++i) {
        const std::unique_ptr<XpPixmapBase> bitmap = LoadBitmap(m_imageIds[i]);
        if (bitmap)
            CutImage(m_images[i], *bitmap, 0, bitmap->Height());
    }
}

void VfPixmapButton::DrawButton()
{
    QPainter painter(this);
    LoadImages();
    const XpPixmapBase* image = GetPaintedImage(GetImageIndex());
    if (!image)
        return;
    // The image wraps the pixel map's own rows; it lives only while painting.
    const QImage wrapped(image->Pixels(), image->Width(), image->Height(), image->Stride(),
                         QImage::Format_BGR888);
    painter.drawImage(0, 0, wrapped);
}

void VfPixmapButton::paintEvent(QPaintEvent*)
{
    DrawButton();
}

void VfPixmapButton::SetHover(bool hover)
{
    if (hover == m_hover)
        return;
    m_hover = hover;
    update();
}

void VfPixmapButton::enterEvent(QEnterEvent* event)
{
    SetHover(true);
    QAbstractButton::enterEvent(event);
}

void VfPixmapButton::leaveEvent(QEvent* event)
{
    SetHover(false);
    QAbstractButton::leaveEvent(event);
}

void VfPixmapButton::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held Qt keeps sending moves to this widget even from outside it, so the
    // position decides, not the arrival of the event.
    SetHover(rect().contains(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void VfPixmapButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A background colour set by the caller does not depend on the palette, so its images stay
    // valid when the palette changes.
    if (event->type() == QEvent::PaletteChange && m_background == kSystemColor) {
        m_reload = true;
        update();
    } else if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

bool VfPixmapButton::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractButton::event(event);
    const XpString text = GetTooltip();
    if (text.IsEmpty()) {
        QToolTip::hideText();
        // An ignored tooltip event goes on to the parent widget, which may have a tooltip of its
        // own.
        event->ignore();
        return true;
    }
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ToQt(text), this);
    return true;
}

VfPixmapButtonMultiState::VfPixmapButtonMultiState(int states, QWidget* parent)
    : VfPixmapButton(parent), m_count(std::max(states, 1)), m_sets(new ImageSet[m_count]),
      m_successors(new int[m_count])
{
    // With three states the successors are 1, 2 and 0. Both arrays are sized from m_count, so it
    // must stay declared before them in the class.
    for (int s = 0; s < m_count; ++s)
        m_successors[s] = (s + 1) % m_count;
    setCheckable(true);
}

VfPixmapButtonMultiState::~VfPixmapButtonMultiState() = default;

void VfPixmapButtonMultiState::SetState(int state)
{
    if (state < 0 || state >= m_count || state == m_state)
        return;
    m_state = state;
    update();
}

void VfPixmapButtonMultiState::SetCheck(bool on)
{
    SetState(on ? 1 : 0);
}

void VfPixmapButtonMultiState::SetBitmaps(uint32_t, uint32_t, uint32_t, uint32_t) {}

void VfPixmapButtonMultiState::SetCheckValue(int value)
{
    if (value == m_state || value < 0 || value >= m_count) {
        VfPixmapButton::SetCheckValue(value);
        return;
    }
    m_state = value;
    VfPixmapButton::SetCheckValue(value);
    // The base returns without a repaint when the value equals the last one set, which happens
    // when a click moved the state in between.
    update();
}

const XpPixmapBase* VfPixmapButtonMultiState::GetPaintedImage(int index) const
{
    if (index < 0 || index >= kImageCount || m_sets[m_state][index].IsEmpty())
        return nullptr;
    return &m_sets[m_state][index];
}

void VfPixmapButtonMultiState::LoadImages()
{
    if (!m_reload)
        return;
    m_reload = false;
    if (StripId() == 0)
        return;
    const std::unique_ptr<XpPixmapBase> strip = LoadBitmap(StripId());
    if (!strip)
        return;
    // The strip holds the states one after another, four images each. With 3 states and 240 rows
    // an image has 20 rows, and the hover image of state 2 starts at row (4 * 2 + 3) * 20 = 220.
    const int height = strip->Height() / (kImageCount * m_count);
    for (int s = 0; s < m_count; ++s) {
        for (int i = 0; i < kImageCount; ++i)
            CutImage(m_sets[s][i], *strip, (kImageCount * s + i) * height, height);
    }
}

void VfPixmapButtonMultiState::nextCheckState()
{
    // QAbstractButton calls this for a click. Going from state 1 to 2 leaves the checked flag
    // true, so setChecked changes nothing and the update below has to ask for the repaint.
    m_state = m_successors[m_state];
    setChecked(m_state != 0);
    update();
}
