#pragma once
// A disk file read through a window of its bytes: readers that seek and
// read a few bytes at a time (tag blocks, markers) cost one system call per
// window instead of two per value.  For reading only; the file is taken as
// not written while it is read, so its size is the one it had at its open.

#include "platform/files/XpFile.h"

#include <cstdint>
#include <vector>

class XpReadAheadFile : public XpFile
{
public:
    explicit XpReadAheadFile(const XpString& path);

    using XpFile::Open;
    // XP_FILE_READ only.
    [[nodiscard]] XpResult Open(int mode) override;
    [[nodiscard]] XpResult Close() override;
    [[nodiscard]] XpResult Read(void* buffer, uint64_t size, uint64_t* done) override;
    [[nodiscard]] XpResult Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t GetSize() override;

    static constexpr uint64_t kWindowBytes = 64 * 1024;

private:
    // Reads the window at the position; false at the end of the data.
    [[nodiscard]] XpResult FillWindow(bool* any);

    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    uint64_t m_position = 0;
};
