// Turning a 4000 x 3000 photo by 90 degrees: the lossless coefficient
// transform against decoding and encoding the picture again, the cost the
// lossless edit is there to avoid.  The transform must stay below the
// re-encode.  bench/rotation-vs-jpegtran pairs the transform with
// jpegtran -copy all -optimize on a camera-sized file, file to file.

#include "media/jpeg/XpJpegLossless.h"
#include "media/jpeg/XpJpegWriter.h"
#include "media/transform/XpPixelTransforms.h"
#include "platform/files/XpMemoryFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

// BM_DecodeRotateEncode creates its pixmap from these sizes and decodes Photo() into it row by
// row, so the two must agree.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A smooth picture with some texture, written once at 4:2:2 with EXIF.
const std::vector<uint8_t>& Photo()
{
    // Encoded on the first call and shared afterwards. Both benchmarks call Photo() before their
    // loops, so making the picture is never timed.
    static const std::vector<uint8_t> bytes = [] {
        XpPixmapBGR24NoHandle pm;
        if (pm.Create(kWidth, kHeight) != XP_OK)
            std::abort();
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = pm.GetPlane(0)->Row(y);
            for (int x = 0; x < kWidth; ++x) {
                // The shift-free ramp x / 16 carries the low three bits of x * y as texture: x =
                // 161, y = 3 gives 10 + 3 = 13.
                row[3 * x] = uint8_t(x / 16 + ((x * y) & 7));
                row[3 * x + 1] = uint8_t(y / 12);
                row[3 * x + 2] = uint8_t((x + y) / 28);
            }
        }
        XpJpegWriter writer(90, XpStringT<char>("bench"));
        XpMemoryFile out;
        if (writer.WriteJpegBgr(pm, nullptr, &out, nullptr, XpRect(), false, true) != XP_OK)
            std::abort();
        // Copied out because the memory file ends with this lambda.
        return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize());
    }();
    return bytes;
}

void BM_LosslessRotate90(benchmark::State& state)
{
    std::vector<uint8_t> bytes = Photo();
    for (auto _ : state) {
        // New streams for each pass, so that every turn reads from the start and writes into an
        // empty destination.
        XpMemoryFile source(bytes.data(), bytes.size(), false);
        XpMemoryFile destination;
        if (TransformJpeg(nullptr, &source, &destination, XP_JPEG_TRANSFORM_ROT_90) != XP_OK)
            state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(destination.GetSize());
    }
}
BENCHMARK(BM_LosslessRotate90)->Unit(benchmark::kMillisecond);

// The lossy path in full: decode to BGR rows, turn the pixels, encode again. Allocating the
// pixmaps is part of the measured time; setting up the writer is not.
void BM_DecodeRotateEncode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Photo();
    XpJpegWriter writer(90, XpStringT<char>("bench"));
    for (auto _ : state) {
        XpPixmapBGR24NoHandle pm;
        if (pm.Create(kWidth, kHeight) != XP_OK) {
            state.SkipWithError("no memory for the picture");
            break;
        }
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err;
        // Set before jpeg_create_decompress, which already reports errors through it. The standard
        // handler ends the process on a fatal error, which is why the calls below have no result
        // checks.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        // Has to come after jpeg_read_header, which sets the default, and before
        // jpeg_start_decompress, which fixes the choice. BGR matches the pixmap, so rows are
        // decoded straight into it.
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        // jpeg_read_scanlines advances output_scanline, which therefore serves as both loop
        // counter and row index.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pm.GetPlane(0)->Row(int(cinfo.output_scanline));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        // The turned picture is a separate pixmap owned here; a null one is caught before the
        // encoder dereferences it.
        std::unique_ptr<XpPixmapBGR24NoHandle> turned(RotatePixmap90(pm));
        XpMemoryFile out;
        if (!turned || writer.EncodePixmap(*turned, &out, 90) != XP_OK)
            state.SkipWithError("re-encode failed");
        benchmark::DoNotOptimize(out.GetSize());
    }
}
BENCHMARK(BM_DecodeRotateEncode)->Unit(benchmark::kMillisecond);

} // namespace
