// One resize as a whole program, so that a script can pair it with another
// tool doing the same work: read a raw B, G, R file, resize, write the raw
// result.  Single-threaded, as the resizers are.
//   bench_tool_ResizeFile area|lanczos IN.bgr WIDTH HEIGHT OUT_WIDTH OUT_HEIGHT OUT.bgr

#include "media/resize/XpResize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 8)
        return 2;
    const bool lanczos = std::strcmp(argv[1], "lanczos") == 0;
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    XpPixmapBGR24NoHandle src;
    XpPixmapBGR24NoHandle dst;
    if (src.Create(width, height) != XP_OK || dst.Create(std::atoi(argv[5]), std::atoi(argv[6])) != XP_OK)
        return 1;
    std::ifstream in(argv[2], std::ios::binary);
    for (int y = 0; y < src.Height(); ++y)
        in.read(reinterpret_cast<char*>(src.Row(y)), std::streamsize(src.Width()) * 3);
    if (!in)
        return 1;
    const XpResult r = lanczos ? ResizePixmapToLanczos(&dst, &src) : ResizePixmapToBGR24(&dst, &src);
    if (r != XP_OK)
        return 1;
    std::ofstream out(argv[7], std::ios::binary | std::ios::trunc);
    for (int y = 0; y < dst.Height(); ++y)
        out.write(reinterpret_cast<const char*>(dst.Row(y)), std::streamsize(dst.Width()) * 3);
    return out ? 0 : 1;
}
