// AVI header rules over arbitrary bytes: the kind, the IDIT date and the DV
// pack date, each bounded by the bytes it has.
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
    XpMovieHeaders::ClassifyAvi(&file);
    XpMovieHeaders::ReadAviIditDate(&file, &date);
    XpMovieHeaders::ReadDvAviDate(&file, &date);
    return 0;
}
