/*
 * Serves reads from a 64 KiB buffer and keeps a file position of its own. Seek only changes
 * m_position; Read copies from the window while it covers that position and calls FillWindow when
 * it does not. FillWindow uses pread, which leaves the descriptor's own offset alone.
 */
#include "platform/files/XpReadAheadFile.h"

#include "platform/files/XpFileIdentity.h"
#include "platform/paths/XpPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

XpReadAheadFile::XpReadAheadFile(const XpString& path) : XpFile(path) {}

XpResult XpReadAheadFile::Open(int mode)
{
    if ((mode & XP_FILE_READ_WRITE) != XP_FILE_READ)
        return XP_E_INVALID_ARG;
    // Bytes left from an earlier open would otherwise match position 0 and be served as the new
    // file's.
    m_window.clear();
    m_windowStart = 0;
    m_position = 0;
    return XpFile::Open(mode);
}

XpResult XpReadAheadFile::Close()
{
    m_window.clear();
    m_windowStart = 0;
    m_position = 0;
    return XpFile::Close();
}

XpResult XpReadAheadFile::FillWindow(bool* any)
{
    m_window.resize(kWindowBytes);
    m_windowStart = m_position;
    size_t got = 0;
    while (got < m_window.size()) {
        const ssize_t n = ::pread(Descriptor(), m_window.data() + got, m_window.size() - got,
                                  static_cast<off_t>(m_windowStart + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The part not yet read holds zeros or old bytes; left in place, it would pass for
            // file data on the next Read.
            m_window.clear();
            return XpResultFromLastErrno(errno, XpNativePath(GetFilePath()).c_str());
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Shorter only at the end of the data; Read's range test relies on the size being the bytes
    // really read.
    m_window.resize(got);
    *any = got > 0;
    return XP_OK;
}

XpResult XpReadAheadFile::Read(void* buffer, uint64_t size, uint64_t* done)
{
    if (done)
        *done = 0;
    if (!buffer || size == 0)
        return XP_E_INVALID_ARG;
    if (!IsOpen())
        return XP_E_NO_OBJECT;
    uint64_t total = 0;
    while (total < size) {
        const bool inWindow = m_position >= m_windowStart && m_position < m_windowStart + m_window.size();
        if (!inWindow) {
            bool any = false;
            const XpResult r = FillWindow(&any);
            if (r != XP_OK)
                return r;
            if (!any)
                break;
        }
        const uint64_t offset = m_position - m_windowStart;
        // At position 65530 of a window covering 0 to 65535, a 10-byte read takes 6 bytes here,
        // then refills at 65536 for the other 4.
        const uint64_t take = std::min<uint64_t>(size - total, m_window.size() - offset);
        std::memcpy(static_cast<uint8_t*>(buffer) + total, m_window.data() + offset, static_cast<size_t>(take));
        total += take;
        m_position += take;
    }
    if (done)
        *done = total;
    return total < size ? XP_E_END_OF_DATA : XP_OK;
}

XpResult XpReadAheadFile::Seek(int64_t offset, int origin)
{
    if (!IsOpen())
        return XP_E_NO_OBJECT;
    const int64_t base = origin == 1 ? static_cast<int64_t>(m_position) : origin == 2 ? GetSize() : 0;
    int64_t target = 0;
    // The file's own answer to a position before its start.
    if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0)
        return XpFile::Seek(-1, 0);
    // A target past the end is accepted here; it is Read that finds no bytes there.
    m_position = static_cast<uint64_t>(target);
    return XP_OK;
}

int64_t XpReadAheadFile::Tell()
{
    return IsOpen() ? static_cast<int64_t>(m_position) : -1;
}

int64_t XpReadAheadFile::GetSize()
{
    XpFileIdentity opened;
    return GetIdentityAtOpen(&opened) == XP_OK ? opened.size : XpFile::GetSize();
}
