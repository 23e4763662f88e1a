#include "media/kinds/XpJpegStillFacts.h"

#include "media/imageio/XpImageIoJpeg.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"

namespace {

constexpr uint64_t kMargin = 8 * 1024;
constexpr size_t kFirstRead = 64 * 1024;
// Segments are at most 64 KiB each; a head this long is no camera's.
constexpr uint64_t kHeadLimit = 16 * 1024 * 1024;

bool IsStandalone(uint8_t code)
{
    return code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}

// Appends up to `want` bytes of `file`; false at the end of its data or on
// a failed read.
bool ReadMore(XpFile& file, std::vector<uint8_t>* head, uint64_t want)
{
    const size_t before = head->size();
    head->resize(before + want);
    uint64_t got = 0;
    const XpResult r = file.Read(head->data() + before, want, &got);
    head->resize(before + static_cast<size_t>(got));
    return (r == XP_OK || r == XP_E_END_OF_DATA) && got > 0;
}

// The head of the file, or false; a file that ends before its scan is its
// own head.
bool ReadHead(const XpString& path, std::vector<uint8_t>* head)
{
    XpFile file(path);
    if (file.Open(XP_FILE_READ) != XP_OK || !ReadMore(file, head, kFirstRead))
        return false;
    bool more = true;
    for (;;) {
        const uint64_t need = XpJpegHeadLength(head->data(), head->size());
        if (need == 0 || need > kHeadLimit)
            return false;
        if (need <= head->size()) {
            head->resize(static_cast<size_t>(need));
            return true;
        }
        if (!more)
            return true;
        const uint64_t want = need - head->size() > kFirstRead ? need - head->size() : kFirstRead;
        more = ReadMore(file, head, want);
    }
}

} // namespace

uint64_t XpJpegHeadLength(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 2;
    if (data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    uint64_t pos = 2;
    for (;;) {
        // Stray bytes and fill bytes before a marker are passed over, as the
        // decoder passes them.
        while (pos < size && data[pos] != 0xFF)
            ++pos;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return pos + 1;
        const uint8_t code = data[pos++];
        if (code == 0x00 || IsStandalone(code))
            continue;
        if (code == 0xD9)
            return pos + kMargin;
        if (pos + 2 > size)
            return pos + 2;
        const uint64_t length = uint64_t(data[pos]) << 8 | data[pos + 1];
        if (code == 0xDA || length < 2)
            return pos + length + kMargin;
        pos += length;
    }
}

bool ReadJpegStillFacts(const XpString& path, XpJpegStillFacts* facts)
{
    if (!facts)
        return false;
    *facts = XpJpegStillFacts();
    std::vector<uint8_t> head;
    if (!ReadHead(path, &head))
        return false;
    XpMemoryFile stream(head.data(), head.size(), false);
    XpImageIoJpeg reader;
    facts->path = path;
    facts->tags = reader.ReadTags(&stream, 0);
    facts->hasSize = reader.GetImageSize(&stream, 0, &facts->size) == XP_OK;
    return true;
}
