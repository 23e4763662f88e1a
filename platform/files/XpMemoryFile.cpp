#include "platform/files/XpMemoryFile.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kBlock = 65536;
constexpr uint64_t kLargestCapacity = std::numeric_limits<size_t>::max() - kBlock;

} // namespace

void XpFileTime::TouchAll()
{
    m_created = XpDateTime::GetCurrentTime();
    m_modified = m_created;
    m_accessed = m_created;
}

void XpFileTime::TouchModified()
{
    m_modified = XpDateTime::GetCurrentTime();
    m_accessed = m_modified;
}

void XpFileTime::TouchAccess()
{
    m_accessed = XpDateTime::GetCurrentTime();
}

XpMemoryFile::XpMemoryFile()
{
    InitHostByteOrder();
    Reset();
}

XpMemoryFile::XpMemoryFile(void* data, uint64_t size, bool owns) : XpMemoryFile()
{
    // Memory the caller hands over: attaching cannot fail.
    XpIgnoreResult(Attach(data, size, owns));
}

XpMemoryFile::XpMemoryFile(int byteOrder) : XpMemoryFile()
{
    // A byte order the constructor's caller chose; an invalid one keeps the host's.
    XpIgnoreResult(SetByteOrder(byteOrder));
}

XpMemoryFile::XpMemoryFile(void* data, uint64_t size, int byteOrder, bool owns) : XpMemoryFile()
{
    // Memory the caller hands over: attaching cannot fail.
    XpIgnoreResult(Attach(data, size, owns));
    // A byte order the constructor's caller chose; an invalid one keeps the host's.
    XpIgnoreResult(SetByteOrder(byteOrder));
}

XpMemoryFile::~XpMemoryFile()
{
    TouchAccess();
    if (m_ownership == kOwned)
        std::free(m_buffer);
    Reset();
}

uint64_t XpMemoryFile::RoundCapacity(uint64_t n)
{
    return n - n % kBlock + kBlock;
}

XpString XpMemoryFile::GetTitle() const
{
    XpString title;
    title.Format(L"Memory File(%32p)", static_cast<const void*>(m_buffer));
    return title;
}

int64_t XpMemoryFile::GetSize()
{
    return static_cast<int64_t>(m_size);
}

XpResult XpMemoryFile::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed)
{
    if (created)
        *created = m_created;
    if (modified)
        *modified = m_modified;
    if (accessed)
        *accessed = m_accessed;
    return XP_OK;
}

XpResult XpMemoryFile::Open(int mode)
{
    // The base open only records the mode.
    XpIgnoreResult(XpAbstractFile::Open(mode));
    TouchAll();
    if (mode & XP_FILE_WRITE)
        // Shrinking a memory stream cannot fail.
        XpIgnoreResult(SetSize(0));
    return XP_OK;
}

XpResult XpMemoryFile::Close()
{
    TouchAccess();
    return XP_OK;
}

XpResult XpMemoryFile::Read(void* buffer, uint64_t count, uint64_t* done)
{
    if (done)
        *done = 0;
    if (m_position >= m_size)
        return XP_E_END_OF_DATA;
    const uint64_t n = count < m_size - m_position ? count : m_size - m_position;
    if (n > 0 && !buffer)
        return XP_E_INVALID_ARG;
    if (n > 0)
        std::memcpy(buffer, m_buffer + m_position, n);
    m_position += n;
    TouchAccess();
    if (done)
        *done = n;
    return XP_OK;
}

// Makes the block `capacity` bytes long with its first `keep` bytes intact.
// A borrowed block is not ours to reallocate, so its bytes move into a block
// of our own.
bool XpMemoryFile::GrowTo(uint64_t capacity, uint64_t keep)
{
    if (capacity > kLargestCapacity)
        return false;
    if (m_ownership == kOwned) {
        void* block = std::realloc(m_buffer, capacity);
        if (!block)
            return false;
        m_buffer = static_cast<uint8_t*>(block);
    } else {
        void* block = std::malloc(capacity);
        if (!block)
            return false;
        if (m_buffer && keep > 0)
            std::memcpy(block, m_buffer, keep < capacity ? keep : capacity);
        m_buffer = static_cast<uint8_t*>(block);
        m_ownership = kOwned;
    }
    m_capacity = capacity;
    return true;
}

XpResult XpMemoryFile::Write(const void* data, uint64_t count, uint64_t* done)
{
    if (done)
        *done = count;
    if (count > 0 && !data)
        return XP_E_INVALID_ARG;
    if (count > kLargestCapacity || m_position > kLargestCapacity - count)
        return XP_E_DISK_FULL;
    const uint64_t end = m_position + count;
    if (!m_buffer || end > m_capacity) {
        if (!GrowTo(RoundCapacity(end), m_size))
            return XP_E_DISK_FULL;
    }
    // Bytes between the old end and a write beyond it read as zeros, never as
    // whatever the heap held before.
    if (m_position > m_size)
        std::memset(m_buffer + m_size, 0, m_position - m_size);
    if (count > 0)
        std::memcpy(m_buffer + m_position, data, count);
    m_position = end;
    if (m_position > m_size)
        m_size = m_position;
    TouchModified();
    return XP_OK;
}

XpResult XpMemoryFile::Seek(int64_t offset, int origin)
{
    uint64_t base = m_position;
    if (origin == 0)
        base = 0;
    else if (origin == 2)
        base = m_size;
    m_position = base + static_cast<uint64_t>(offset);
    return XP_OK;
}

XpResult XpMemoryFile::SetSize(uint64_t size)
{
    if (!m_buffer)
        return XP_E_NO_OBJECT;
    if (size > kLargestCapacity || !GrowTo(RoundCapacity(size), m_size))
        return XP_E_OUT_OF_MEMORY;
    if (size > m_size)
        std::memset(m_buffer + m_size, 0, size - m_size);
    m_size = size;
    if (m_position > size)
        m_position = size;
    TouchModified();
    return XP_OK;
}

XpResult XpMemoryFile::Attach(void* data, uint64_t size, bool owns)
{
    m_buffer = static_cast<uint8_t*>(data);
    m_size = size;
    m_capacity = size;
    m_ownership = owns ? kOwned : kBorrowed;
    return XP_OK;
}

void* XpMemoryFile::Detach()
{
    void* borrowed = m_ownership == kBorrowed ? m_buffer : nullptr;
    if (m_ownership == kOwned)
        std::free(m_buffer);
    Reset();
    return borrowed;
}

void XpMemoryFile::Reset()
{
    m_buffer = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_position = 0;
    m_ownership = kNoBuffer;
    TouchAll();
}
