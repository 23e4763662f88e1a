#include "media/kinds/XpJpegStillFacts.h"

#include "media/imageio/XpImageIoJpeg.h"
#include "platform/files/XpFile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kMargin = 8 * 1024;
constexpr size_t kFirstRead = 64 * 1024;
// Segments are at most 64 KiB each; a head this long is no camera's, and
// what lies beyond is read from the file.
constexpr uint64_t kHeadLimit = 16 * 1024 * 1024;

bool IsStandalone(uint8_t code)
{
    return code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}

// The file with its head served from memory: the readers see every byte of
// the file as it stands (so their bounds are the file's), and what they read
// of the head costs no system call.
class HeadCachedFile : public XpFile
{
public:
    explicit HeadCachedFile(const XpString& path) : XpFile(path) {}

    // Reads the head: through the scan header and its margin, or as much of
    // it as the limit allows.  False when the file cannot be read or does
    // not start like JPEG data.
    bool LoadHead()
    {
        if (Open(XP_FILE_READ) != XP_OK)
            return false;
        // A file shorter than the first read is read whole, without a
        // second call to find its end.
        const int64_t size = GetSize();
        if (!ReadMore(size > 0 ? std::min<uint64_t>(kFirstRead, static_cast<uint64_t>(size)) : kFirstRead))
            return false;
        for (;;) {
            const uint64_t need = XpJpegHeadLength(m_head.data(), m_head.size());
            if (need == 0)
                return false;
            // What was read past the head stays: the decoder reads ahead.
            if (need <= m_head.size())
                return true;
            // Doubling keeps a long head's walks few; past the limit the
            // file itself answers.
            const uint64_t want = std::min<uint64_t>(std::max<uint64_t>(need, 2 * m_head.size()), kHeadLimit);
            if (want <= m_head.size() || !ReadMore(want - m_head.size()))
                return true;
        }
    }

    [[nodiscard]] XpResult Read(void* buffer, uint64_t size, uint64_t* done) override
    {
        if (done)
            *done = 0;
        if (!buffer || size == 0)
            return XP_E_INVALID_ARG;
        if (!IsOpen())
            return XP_E_NO_OBJECT;
        uint64_t fromHead = 0;
        if (m_position < m_head.size()) {
            fromHead = std::min<uint64_t>(size, m_head.size() - m_position);
            std::memcpy(buffer, m_head.data() + m_position, static_cast<size_t>(fromHead));
            m_position += fromHead;
        }
        if (fromHead == size) {
            if (done)
                *done = size;
            return XP_OK;
        }
        // The whole file is in the head: its end needs no look.
        if (static_cast<int64_t>(m_head.size()) == GetSize()) {
            if (done)
                *done = fromHead;
            return XP_E_END_OF_DATA;
        }
        XpResult r = XpFile::Seek(static_cast<int64_t>(m_position), 0);
        if (r != XP_OK)
            return r;
        uint64_t got = 0;
        r = XpFile::Read(static_cast<uint8_t*>(buffer) + fromHead, size - fromHead, &got);
        if (r != XP_OK && r != XP_E_END_OF_DATA)
            return r;
        m_position += got;
        if (done)
            *done = fromHead + got;
        return r;
    }

    [[nodiscard]] XpResult Seek(int64_t offset, int origin) override
    {
        if (!IsOpen())
            return XP_E_NO_OBJECT;
        const int64_t base = origin == 1 ? static_cast<int64_t>(m_position) : origin == 2 ? GetSize()
                                                                                          : 0;
        int64_t target = 0;
        if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0)
            return XpFile::Seek(-1, 0);
        // Beyond the head the file answers, as it would without the head,
        // unless the head is the whole file.
        if (static_cast<uint64_t>(target) >= m_head.size() && static_cast<int64_t>(m_head.size()) != GetSize()) {
            const XpResult r = XpFile::Seek(target, 0);
            if (r != XP_OK)
                return r;
        }
        m_position = static_cast<uint64_t>(target);
        return XP_OK;
    }

    int64_t Tell() override { return IsOpen() ? static_cast<int64_t>(m_position) : -1; }

    // The readers bound every value by the size; the file is not written
    // while it is read here, so the size it had at its open stands.
    int64_t GetSize() override
    {
        XpFileIdentity opened;
        if (m_size < 0)
            m_size = GetIdentityAtOpen(&opened) == XP_OK ? opened.size : XpFile::GetSize();
        return m_size;
    }

private:
    // Appends up to `want` bytes; false at the end of the data or on a
    // failed read.
    bool ReadMore(uint64_t want)
    {
        const size_t before = m_head.size();
        m_head.resize(before + static_cast<size_t>(want));
        uint64_t got = 0;
        const XpResult r = XpFile::Read(m_head.data() + before, want, &got);
        m_head.resize(before + static_cast<size_t>(got));
        return (r == XP_OK || r == XP_E_END_OF_DATA) && got > 0;
    }

    std::vector<uint8_t> m_head;
    uint64_t m_position = 0;
    int64_t m_size = -1;
};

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
    HeadCachedFile stream(path);
    if (!stream.LoadHead())
        return false;
    XpImageIoJpeg reader;
    facts->path = path;
    XpFileIdentity opened;
    if (stream.GetIdentityAtOpen(&opened) == XP_OK) {
        const XpTime64 seconds = opened.modified.tv_sec;
        facts->modified.SetTime64(&seconds);
        facts->hasModified = true;
    }
    facts->tags = reader.ReadTags(&stream, 0);
    facts->hasSize = reader.GetImageSize(&stream, 0, &facts->size) == XP_OK;
    return true;
}
