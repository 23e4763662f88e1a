/*
 * Feeds buttons with bitmaps written on the spot and checks the pixels they produce. The fixture
 * makes a temporary program folder whose res directory holds files named by resource id, so
 * WriteBmp puts a picture where SetBitmapStrip or SetBitmaps will look for it. A test then calls
 * SizeToImage and reads the composed images back, or shows the button in a window and grabs what
 * is drawn. Blending is tested apart, on bare pixmaps in memory, and the tooltip test uses the
 * same folder for a language file.
 */
#include "importer/ui/VfPixmapButton.h"
#include "UiTestApplication.h"
#include "importer/framework/XfLanguageResources.h"
#include "importer/support/ScopedProgramDirectory.h"
#include "platform/paths/XpPath.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The bytes stand in the order in which BMP files and pixmap rows hold them. For a 24-bit file
// WriteBmp leaves the alpha out.
struct Bgra
{
    uint8_t b, g, r, a;
};

// Appends the low 16 bits, low byte first whatever the byte order of the machine: 0x1234 becomes
// 34 12.
void Put16(std::string& out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

// The low half goes first, so 54 is written as 36 00 00 00.
void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A bottom-up BMP file of 24 or 32 bits; `pixel` gives the colour of (x, y)
// counted from the top.
void WriteBmp(const std::string& path, int width, int height, int bits,
              const std::function<Bgra(int, int)>& pixel)
{
    const int bytes = bits / 8;
    // BMP rows are padded to a multiple of four bytes: a width of 5 at 24 bits has 15 bytes of
    // pixels and a stride of 16.
    const int stride = (width * bytes + 3) / 4 * 4;
    std::string data;
    data += "BM";
    Put32(data, 54 + stride * height);
    Put32(data, 0);
    Put32(data, 54);
    // The info header starts here and is 40 bytes long; with the 14 bytes written so far that puts
    // the first pixel at byte 54.
    Put32(data, 40);
    Put32(data, width);
    // A positive height marks the rows as stored from the bottom up, which is why the loop below
    // starts at the last row.
    Put32(data, height);
    Put16(data, 1);
    Put16(data, bits);
    Put32(data, 0);
    Put32(data, stride * height);
    Put32(data, 2835);
    Put32(data, 2835);
    Put32(data, 0);
    Put32(data, 0);
    for (int row = height - 1; row >= 0; --row) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            const Bgra p = pixel(x, row);
            line += char(p.b);
            line += char(p.g);
            line += char(p.r);
            if (bits == 32)
                line += char(p.a);
        }
        line.resize(stride, '\0');
        data += line;
    }
    std::ofstream(path, std::ios::binary) << data;
}

// A program folder of the test's own whose res/ holds the bitmaps.
class PixmapButtonTest : public ::testing::Test
{
protected:
    PixmapButtonTest() : folder(MakeFolder()), program(folder) { UiTestApplication(); }
    ~PixmapButtonTest() override
    {
        // With an error code remove_all reports failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static std::string MakeFolder()
    {
        // mkdtemp writes the finished name into its argument, so this has to be an array that can
        // be changed.
        char pattern[] = "/tmp/lumaroo-buttons-XXXXXX";
        const std::string dir = ::mkdtemp(pattern);
        fs::create_directories(dir + "/res");
        return dir;
    }
    // Follows the naming the buttons expect: id 200 is the file res/bmp200.bmp.
    std::string Bitmap(uint32_t id) const
    {
        return folder + "/res/bmp" + std::to_string(id) + ".bmp";
    }

    // Steps three bytes a pixel, so the image must be a 24-bit one, and x and y must lie inside
    // it. Such a row holds no alpha, so 255 is filled in.
    static Bgra PixelOf(const XpPixmapBase* image, int x, int y)
    {
        const uint8_t* p = image->Row(y) + x * 3;
        return {p[0], p[1], p[2], 255};
    }

    // Members are initialised in the order of their declaration, so folder has to stay above
    // program, which is built from it.
    std::string folder;
    ScopedProgramDirectory program;
};

// A button that counts its paintings.
class CountingButton : public VfPixmapButtonMultiState
{
public:
    using VfPixmapButtonMultiState::VfPixmapButtonMultiState;
    int paints = 0;

protected:
    void DrawButton() override
    {
        ++paints;
        VfPixmapButtonMultiState::DrawButton();
    }
};

// A widget's update() only queues a repaint. A few rounds of events deliver what is waiting, so
// that a count of paintings read afterwards is complete.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(BlendBgraOntoBgr, AlphaAndClipping)
{
    XpPixmapBGR24 white;
    XpPixmapBGRA32 source;
    const struct
    {
        uint8_t alpha;
        // The corner in the destination, the corner in the source, then the size. With sx at -1
        // source column 0 lands on destination column 1, so column 0 stays white and column 1
        // turns black.
        int dx, dy, sx, sy, w, h;
        int x, y; // destination pixel looked at
        // Black over white leaves 255 - alpha: 127 for 128, and 254 for 1.
        uint8_t expected;
    } cases[] = {
        {0, 0, 0, 0, 0, 4, 4, 1, 1, 255},
        {255, 0, 0, 0, 0, 4, 4, 1, 1, 0},
        {128, 0, 0, 0, 0, 4, 4, 2, 3, 127},
        {1, 0, 0, 0, 0, 4, 4, 0, 0, 254},
        {255, -2, 0, 0, 0, 4, 4, 0, 0, 0},   // cut on the left: source columns 2-3 to 0-1
        {255, -2, 0, 0, 0, 4, 4, 1, 0, 255}, // ... where column 3 is transparent
        {255, -2, 0, 0, 0, 4, 4, 2, 0, 255}, // ... and no further
        {255, 2, 2, 0, 0, 9, 9, 3, 3, 0},    // overhang cut on the right
        {255, 2, 2, 0, 0, 9, 9, 1, 1, 255},
        {255, 0, 0, 3, 0, 4, 4, 0, 0, 255},  // only one source column is left: it is transparent
        {255, 0, 0, -1, 0, 4, 4, 0, 0, 255}, // negative source origin moves the destination
        {255, 0, 0, -1, 0, 4, 4, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // Blending changes the destination, so both pixmaps are made and filled afresh for each
        // row.
        ASSERT_EQ(white.Create(4, 4), XP_OK);
        FillPixmapColor(&white, 255, 255, 255);
        ASSERT_EQ(source.Create(4, 4), XP_OK);
        for (int y = 0; y < 4; ++y) {
            uint8_t* p = source.Row(y);
            for (int x = 0; x < 4; ++x, p += 4) {
                p[0] = p[1] = p[2] = 0;
                // The last column is transparent, so a shifted source shows.
                p[3] = x == 3 ? 0 : c.alpha;
            }
        }
        BlendBgraOntoBgr(white, c.dx, c.dy, c.w, c.h, source, c.sx, c.sy);
        const uint8_t* d = white.Row(c.y) + c.x * 3;
        EXPECT_EQ(int(d[0]), c.expected)
            << int(c.alpha) << " at " << c.x << "," << c.y << " dx " << c.dx;
        // Black on white gives equal channels; a difference would mean that they were not blended
        // alike.
        EXPECT_EQ(d[0], d[1]);
        EXPECT_EQ(d[1], d[2]);
    }
}

TEST_F(PixmapButtonTest, AStripIsCutIntoFourImagesComposedOnTheBackground)
{
    // 24 bits: each quarter a grey of its own; 32 bits: black at alpha 0,
    // 128 and 255 in three columns.
    WriteBmp(Bitmap(200), 64, 100, 24, [](int, int y) {
        // 100 rows make four images of 25, and y / 25 gives them the greys 10, 50, 90 and 130.
        const uint8_t grey = static_cast<uint8_t>(10 + 40 * (y / 25));
        return Bgra{grey, grey, grey, 255};
    });
    WriteBmp(Bitmap(201), 3, 8, 32, [](int x, int) {
        return Bgra{0, 0, 0, static_cast<uint8_t>(x == 0 ? 0 : x == 1 ? 128
                                                                      : 255)};
    });
    VfPixmapButton plain;
    plain.SetBitmapStrip(200);
    plain.SizeToImage();
    EXPECT_EQ(plain.size(), QSize(64, 25));
    for (int i = 0; i < 4; ++i) {
        const XpPixmapBase* image = plain.GetPaintedImage(i);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Width(), 64);
        EXPECT_EQ(image->Height(), 25);
        // The first row and the last pixel of an image are looked at, so a cut that is off by one
        // row shows the grey of its neighbour.
        EXPECT_EQ(PixelOf(image, 5, 0).g, 10 + 40 * i);
        EXPECT_EQ(PixelOf(image, 63, 24).g, 10 + 40 * i);
    }

    VfPixmapButton alpha;
    alpha.SetBackgroundColor(0x00FFFFFF);
    alpha.SetBitmapStrip(201);
    alpha.SizeToImage();
    const XpPixmapBase* image = alpha.GetPaintedImage(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelOf(image, 0, 0).r, 255);
    EXPECT_EQ(PixelOf(image, 1, 0).r, 127);
    EXPECT_EQ(PixelOf(image, 2, 0).r, 0);

    // A colour given as 0x00BBGGRR shows through the transparent parts.
    alpha.SetBackgroundColor(0x00302010);
    // A new colour needs no second SetBitmapStrip: the bitmap already set is composed again over
    // it.
    alpha.SizeToImage();
    const Bgra shown = PixelOf(alpha.GetPaintedImage(0), 0, 1);
    EXPECT_EQ(int(shown.r), 0x10);
    EXPECT_EQ(int(shown.g), 0x20);
    EXPECT_EQ(int(shown.b), 0x30);
}

TEST_F(PixmapButtonTest, SeparateBitmapsAndMissingOnes)
{
    for (uint32_t id : {300u, 301u, 302u})
        WriteBmp(Bitmap(id), 5, 7, 24, [id](int, int) {
            // The blue byte carries the place in the set, 0 for id 300 up to 2 for 302, so a
            // picture in the wrong slot is noticed.
            return Bgra{uint8_t(id - 300), 0, 0, 255};
        });
    VfPixmapButton button;
    // No file is written for 399. Its slot stays null, while the other three still load and give
    // the button its size.
    button.SetBitmaps(300, 301, 302, 399);
    button.SizeToImage();
    EXPECT_EQ(button.size(), QSize(5, 7));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(button.GetPaintedImage(i), nullptr) << i;
        EXPECT_EQ(PixelOf(button.GetPaintedImage(i), 0, 0).b, i);
    }
    EXPECT_EQ(button.GetPaintedImage(3), nullptr);

    VfPixmapButton missing;
    missing.SetBitmapStrip(499);
    missing.SizeToImage();
    EXPECT_EQ(missing.GetPaintedImage(0), nullptr);
}

TEST_F(PixmapButtonTest, TheImageIndexFollowsTheButtonsState)
{
    WriteBmp(Bitmap(200), 8, 32, 24, [](int, int y) {
        const uint8_t v = static_cast<uint8_t>(50 * (y / 8));
        return Bgra{v, v, v, 255};
    });
    QWidget window;
    auto* button = new VfPixmapButton(&window);
    button->SetBitmapStrip(200);
    button->SizeToImage();
    window.resize(40, 40);
    window.show();
    EXPECT_EQ(button->GetImageIndex(), VfPixmapButton::kImageNormal);
    // Events are sent straight to the button, so the result does not hang on where a real pointer
    // is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->GetImageIndex(), VfPixmapButton::kImageHover);
    // The pointer still counts as inside here, so this shows that pushed goes before hover.
    button->setDown(true);
    EXPECT_EQ(button->GetImageIndex(), VfPixmapButton::kImagePushed);
    button->setDown(false);
    // The point (20, 20) lies outside the 8 by 8 button. The move alone has to end the hover, as
    // no leave event is sent.
    QMouseEvent outside(QEvent::MouseMove, QPointF(20, 20), QPointF(20, 20), Qt::NoButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &outside);
    EXPECT_EQ(button->GetImageIndex(), VfPixmapButton::kImageNormal);
    button->setEnabled(false);
    EXPECT_EQ(button->GetImageIndex(), VfPixmapButton::kImageDisabled);

    // What is painted is exactly the image of the index: the disabled one.
    const QImage painted = button->grab().toImage();
    ASSERT_EQ(painted.size(), QSize(8, 8));
    // Grey 100 is 50 * 2, the third image of the strip.
    EXPECT_EQ(painted.pixelColor(4, 4), QColor(100, 100, 100));
}

TEST_F(PixmapButtonTest, MultiStateButtonCyclesAndChecksItsStates)
{
    // Three states of four 40 x 10 images; state s image i is the grey 10 * (4s + i).
    WriteBmp(Bitmap(210), 40, 120, 24, [](int, int y) {
        const uint8_t v = static_cast<uint8_t>(10 * (y / 10));
        return Bgra{v, v, v, 255};
    });
    QWidget window;
    auto* button = new CountingButton(3, &window);
    button->SetBitmapStrip(210);
    button->SizeToImage();
    // 120 rows shared by 3 states of 4 images leave 10 for each.
    EXPECT_EQ(button->size(), QSize(40, 10));
    // Away from the pointer, so that no hover image is painted.
    button->move(30, 30);
    window.resize(100, 60);
    window.show();
    Settle();

    // grab() paints at once, so no queued repaint has to be awaited. With the normal image, i is
    // 0: state 1 shows grey 40 and state 2 grey 80.
    const auto painted = [button] { return button->grab().toImage().pixelColor(1, 1).red(); };
    EXPECT_EQ(painted(), 0);
    button->click();
    EXPECT_EQ(button->GetState(), 1);
    EXPECT_EQ(painted(), 40);
    button->click();
    button->click();
    EXPECT_EQ(button->GetState(), 0); // from the last state back to the first

    button->SetCheckValue(2);
    EXPECT_EQ(button->GetState(), 2);
    EXPECT_EQ(painted(), 80);
    button->SetCheckValue(3); // no such state: kept as the check value only
    EXPECT_EQ(button->GetState(), 2);
    EXPECT_EQ(button->GetCheckValue(), 3);
    // States outside 0 to 2 are ignored, neither wrapped round nor cut to the nearest one.
    button->SetState(-1);
    button->SetState(3);
    EXPECT_EQ(button->GetState(), 2);
    button->SetCheck(false);
    EXPECT_EQ(button->GetState(), 0);
    button->SetCheck(true);
    EXPECT_EQ(button->GetState(), 1);

    // The same check value again repaints nothing.
    Settle();
    const int before = button->paints;
    // SetCheck moved the state to 1, but the check value is still the 3 given earlier, so this
    // call changes nothing.
    button->SetCheckValue(3);
    Settle();
    EXPECT_EQ(button->paints, before);
    // 4 is no state either, but it differs from 3, and a changed check value is enough for a
    // repaint.
    button->SetCheckValue(4);
    Settle();
    EXPECT_GT(button->paints, before);
}

TEST_F(PixmapButtonTest, AButtonHasAtLeastOneState)
{
    WriteBmp(Bitmap(220), 6, 8, 24, [](int, int) { return Bgra{9, 9, 9, 255}; });
    for (int states : {0, -5, 1}) {
        VfPixmapButtonMultiState button(states);
        EXPECT_EQ(button.GetStateCount(), 1);
        button.SetBitmapStrip(220);
        button.SizeToImage();
        // The count is raised to one state even for 0 and -5, so the 8 rows are cut into four
        // images of 2.
        EXPECT_EQ(button.size(), QSize(6, 2));
        button.click();
        // With a single state the cycle leads from 0 back to 0, and SetCheck(true) finds no state
        // 1 to go to.
        EXPECT_EQ(button.GetState(), 0);
        button.SetCheck(true);
        EXPECT_EQ(button.GetState(), 0);
        EXPECT_NE(button.GetPaintedImage(0), nullptr);
    }
}

TEST_F(PixmapButtonTest, TooltipFromTextElseTheStringOfItsIdOrControlId)
{
    fs::create_directories(folder + "/lang");
    std::ofstream(folder + "/lang/en.txt") << "1031\tThe control's own text\n"
                                              "210\tThe tooltip's text\n";
    // Reloaded once the file is written, so that the strings come from this test's folder.
    XfLanguageResources::ReloadApplicationForTests();
    VfPixmapButton button;
    EXPECT_TRUE(button.GetTooltip().IsEmpty());
    // An object name made of digits serves as the control id and is the last source asked. The id
    // and the text set below each take precedence over what was set before them.
    button.setObjectName(QStringLiteral("1031"));
    EXPECT_EQ(button.GetTooltip(), XpString(L"The control's own text"));
    button.SetTooltipId(210);
    EXPECT_EQ(button.GetTooltip(), XpString(L"The tooltip's text"));
    button.SetTooltipText(L"Rotate");
    EXPECT_EQ(button.GetTooltip(), XpString(L"Rotate"));
    button.setObjectName(QString());
    button.SetTooltipText(XpString());
    button.SetTooltipId(0);
    EXPECT_TRUE(button.GetTooltip().IsEmpty());
}

} // namespace
