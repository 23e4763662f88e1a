// libParseMP4.so: the MP4 kind and the recording date of a movie file, for the
// importer's media type rules.  Paths are the file's bytes (UTF-8).
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/ParseMP4/Mp4BoxWalker.h"

namespace {

// Opens the file on construction and closes it on destruction, so each exported call holds its
// descriptor just as long as it reads. m_fd is either the descriptor of a regular file or -1, and
// with -1 the size stays 0.
class FileSource final : public Mp4::ByteSource
{
public:
    explicit FileSource(const char* path)
    {
        if (path == nullptr)
            return;
        // O_NONBLOCK lets the open return at once on a FIFO that has no writer; the regular-file
        // test below then turns it away.
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        // Taken once: ReadAt measures against this size even if the file changes later.
        if (m_fd >= 0)
            m_size = uint64_t(st.st_size);
    }
    ~FileSource()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const override { return m_size; }

    bool ReadAt(uint64_t offset, void* buffer, size_t count) override
    {
        // Subtracting avoids a sum that could wrap: with a size of 100, offset 90 and count 20, 20
        // exceeds the 10 bytes left and the read is refused.
        if (offset > m_size || count > m_size - offset)
            return false;
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const ssize_t got = ::pread(m_fd, out, count, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before its recorded size, so it counts as a failure.
            if (got <= 0)
                return false;
            out += got;
            offset += uint64_t(got);
            count -= size_t(got);
        }
        return true;
    }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int GetFormatType(const char* path)
{
    FileSource source(path);
    if (!source.IsOpen())
        return Mp4::kNotMp4;
    return Mp4::GetFormatKind(source);
}

// The creation time is taken as the camera's wall-clock time, without a time
// zone: cameras write their local time there.
extern "C" __attribute__((visibility("default"))) bool GetOriginalDateTime(const char* path, uint16_t* year,
                                                                           uint16_t* month, uint16_t* day,
                                                                           uint16_t* hour, uint16_t* minute,
                                                                           uint16_t* second)
{
    // Checked before the file is opened. The results are stored after the last failure exit, so an
    // answer of false leaves the caller's values as they were.
    if (!year || !month || !day || !hour || !minute || !second)
        return false;
    FileSource source(path);
    uint64_t created = 0;
    if (!source.IsOpen() || !Mp4::GetMovieCreationTime(source, &created))
        return false;
    const Mp4::CivilTime t = Mp4::CivilFromSeconds1904(created);
    *year = t.year;
    *month = t.month;
    *day = t.day;
    *hour = t.hour;
    *minute = t.minute;
    *second = t.second;
    return true;
}
