// Feeds arbitrary bytes to the MP4 box walker: kind, creation time and the
// calendar conversion must never read out of bounds, loop or crash.
#include <cstddef>
#include <cstdint>

#include "plugins/ParseMP4/Mp4BoxWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Mp4::MemorySource source(data, size);
    (void)Mp4::GetFormatKind(source);
    uint64_t created = 0;
    if (Mp4::GetMovieCreationTime(source, &created))
        (void)Mp4::CivilFromSeconds1904(created);
    return 0;
}
