// The progress dialog's thumbnail of each file named, as a whole program
// (the EXIF thumbnail when there is one, else a 1/8 scaled decode fitted
// into 160 x 120), the pixels written to standard output as a PPM as
// `djpeg -scale 1/8` writes its own.
//   bench_tool_ThumbnailFiles FILE.jpg...

#include "media/imageio/XpImageIoJpeg.h"
#include "platform/text/XpUtf.h"

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    XpImageIoJpeg reader;
    for (int i = 1; i < argc; ++i) {
        const XpString path(XpUtf8ToWide(argv[i]).c_str());
        std::unique_ptr<XpImagePixmap> thumbnail(reader.ReadThumbnail(path));
        if (!thumbnail)
            thumbnail.reset(reader.ReadImageFit(path, XpSize(160, 120), nullptr, true, true));
        if (!thumbnail)
            return 1;
        std::printf("P6\n%d %d\n255\n", thumbnail->Width(), thumbnail->Height());
        std::vector<uint8_t> rgb(size_t(thumbnail->Width()) * 3);
        for (int y = 0; y < thumbnail->Height(); ++y) {
            const uint8_t* bgr = thumbnail->Row(y);
            for (size_t x = 0; x < rgb.size(); x += 3) {
                rgb[x] = bgr[x + 2];
                rgb[x + 1] = bgr[x + 1];
                rgb[x + 2] = bgr[x];
            }
            std::fwrite(rgb.data(), 1, rgb.size(), stdout);
        }
    }
    return 0;
}
