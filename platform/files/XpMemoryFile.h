#pragma once
// Memory as file data: a byte stream over a heap block that grows in whole
// 64 KiB blocks and either owns its block or borrows the caller's memory
// without copying (embedded EXIF blocks, thumbnails, ICC profiles).

#include "platform/files/XpAbstractFile.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>

// The created, modified and accessed stamps of an object that has no file.
class XpFileTime
{
public:
    void TouchAll();
    void TouchModified();
    void TouchAccess();

protected:
    XpDateTime m_created;
    XpDateTime m_modified;
    XpDateTime m_accessed;
};

class XpMemoryFile : public XpAbstractFile, public XpFileTime
{
public:
    XpMemoryFile();
    XpMemoryFile(void* data, uint64_t size, bool owns);
    explicit XpMemoryFile(int byteOrder);
    XpMemoryFile(void* data, uint64_t size, int byteOrder, bool owns);
    XpMemoryFile(const XpMemoryFile&) = delete;
    XpMemoryFile& operator=(const XpMemoryFile&) = delete;
    ~XpMemoryFile() override;

    XpString GetTitle() const override;
    int64_t GetSize() override;
    [[nodiscard]] XpResult GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) override;
    bool IsReadOnly() override { return false; }
    bool IsHidden() override { return false; }

    [[nodiscard]] XpResult Open(int mode) override;
    [[nodiscard]] XpResult Close() override;
    [[nodiscard]] XpResult Read(void* buffer, uint64_t count, uint64_t* done) override;
    [[nodiscard]] XpResult Write(const void* data, uint64_t count, uint64_t* done) override;
    [[nodiscard]] XpResult Flush() override { return XP_OK; }
    [[nodiscard]] XpResult Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return static_cast<int64_t>(m_position); }
    [[nodiscard]] XpResult SetSize(uint64_t size) override;

    virtual uint8_t* GetBuffer() const { return m_buffer; }
    [[nodiscard]] virtual XpResult Attach(void* data, uint64_t size, bool owns);
    virtual void* Detach();
    virtual void Reset();
    static uint64_t RoundCapacity(uint64_t n);

    enum Ownership : int { kNoBuffer = 0,
                           kOwned = 1,
                           kBorrowed = 2 };
    uint64_t GetCapacity() const { return m_capacity; }
    int GetOwnership() const { return m_ownership; }

private:
    bool GrowTo(uint64_t capacity, uint64_t keep);

    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
    uint64_t m_position = 0;
    uint8_t* m_buffer = nullptr;
    int m_ownership = kNoBuffer;
};
