// One lossless quarter turn as a whole program, every segment kept, so that
// a script can pair it with `jpegtran -copy all -rotate 90` on the same file.
//   bench_tool_RotateFile IN.jpg OUT.jpg

#include "media/jpeg/XpJpegLossless.h"
#include "platform/files/XpFile.h"
#include "platform/text/XpUtf.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    XpFile source(XpString(XpUtf8ToWide(argv[1]).c_str()));
    XpFile destination(XpString(XpUtf8ToWide(argv[2]).c_str()));
    if (source.Open(XP_FILE_READ | XP_FILE_SEQUENTIAL) != XP_OK || destination.Open(XP_FILE_WRITE) != XP_OK)
        return 1;
    if (TransformJpeg(nullptr, &source, &destination, XP_JPEG_TRANSFORM_ROT_90) != XP_OK)
        return 1;
    return destination.Close() == XP_OK ? 0 : 1;
}
