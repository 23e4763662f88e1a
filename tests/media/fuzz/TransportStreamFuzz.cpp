// Transport-stream rules over arbitrary bytes: the packet layout, the
// registration in a program map and the HDV date pack.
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
    int packetSize = 0;
    int firstSync = 0;
    XpDateTime date;
    XpMovieHeaders::FindTsPacketLayout(&file, &packetSize, &firstSync);
    XpMovieHeaders::GetTsKind(&file);
    XpMovieHeaders::ReadHdvTsDate(&file, &date);
    return 0;
}
