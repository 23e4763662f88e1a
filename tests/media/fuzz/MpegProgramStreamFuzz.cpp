// MPEG program-stream rules over arbitrary bytes: the pack-header kind and
// the private-stream date scan, which must end on any packet lengths.
#include "media/kinds/XpMovieHeaders.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/time/XpDateTime.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    XpMemoryFile file(bytes.data(), bytes.size(), false);
    XpDateTime date;
    XpMovieHeaders::ClassifyMpegPackHeader(&file);
    XpMovieHeaders::ReadMpeg2PsDate(&file, &date);
    return 0;
}
