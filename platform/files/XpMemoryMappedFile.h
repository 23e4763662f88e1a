/*
 * Declares a handle that opens a file and a separate, reference-counted view of part of one. A
 * view starts in CreateView with only its window and access settings, gets its file through
 * BindView, and is then queried, moved, resized, flushed, locked or protected through the static
 * functions. Handle and view each hold the FileImpl, so the descriptor lasts as long as either
 * needs it.
 */
#pragma once
// A disk file mapped into memory, with views on windows of it.  Handles share
// their file and view objects; the last release unmaps and closes.

#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/text/XpString.h"

#include <cstdint>

class XpMemoryMappedFile
{
public:
    struct FileImpl
    {
        FileImpl() = default;
        // A copy would hold the same descriptor number, and the two destructors would close it
        // twice.
        FileImpl(const FileImpl&) = delete;
        FileImpl& operator=(const FileImpl&) = delete;
        ~FileImpl();

        int mapping = -1; // the open descriptor that the views map
        XpString path;
        uint64_t size = 0;
        int access = 0;
        int sharing = 0;
        int writeThrough = 0;
        int randomAccess = 0;
    };

    struct ViewImpl
    {
        ViewImpl() = default;
        ViewImpl(const ViewImpl&) = delete;
        ViewImpl& operator=(const ViewImpl&) = delete;
        ~ViewImpl();

        void* base = nullptr;
        void* end = nullptr;
        void* data = nullptr;
        // The view's own reference: members are destroyed after the destructor body, so the file
        // record still exists while ~ViewImpl runs.
        XpSharedPtr<FileImpl> file;
        uint64_t offset = 0;
        // 32 bits against the offset's 64: one view spans less than 4 GiB.
        uint32_t size = 0;
        void* addressHint = nullptr;
        int access = 0;
        int copy = 0;
    };

    using View = XpSharedPtr<ViewImpl>;

    XpMemoryMappedFile() = default;

    [[nodiscard]] XpResult Open(const XpString& path, uint64_t size, int access, int sharing, int writeThrough, int randomAccess);
    [[nodiscard]] XpResult Close();
    [[nodiscard]] XpResult Reopen();
    XpString GetPath() const;
    int64_t GetFileSize() const;
    [[nodiscard]] XpResult MapView(View& view);

    static View CreateView(uint64_t offset, uint32_t size, void* addressHint, int access, int copy);
    [[nodiscard]] static XpResult BindView(View& view, XpMemoryMappedFile& file);
    static void* GetViewData(const View& view);
    static uint32_t GetViewSize(const View& view);
    static uint64_t GetViewOffset(const View& view);
    static void* GetViewBase(const View& view);
    static void* GetViewEnd(const View& view);
    static uint64_t GetViewFileSize(const View& view);
    [[nodiscard]] static XpResult SetViewOffset(View& view, uint64_t offset);
    [[nodiscard]] static XpResult MoveViewOffset(View& view, int32_t delta);
    [[nodiscard]] static XpResult SetViewSize(View& view, uint32_t size);
    [[nodiscard]] static XpResult FlushView(const View& view);
    [[nodiscard]] static XpResult LockView(const View& view);
    [[nodiscard]] static XpResult UnlockView(const View& view);
    [[nodiscard]] static XpResult ProtectView(View& view, int access, int copy);

private:
    XpSharedPtr<FileImpl> m_file;
};

uint32_t GetAllocationGranularity();
uint32_t GetCachedAllocationGranularity();
uint32_t RoundDownToGranularity(uint32_t value);
// A plain int argument is ambiguous between the two overloads, and a file offset narrowed to 32
// bits would silently pick the other one and lose its high part.
uint64_t RoundDownToGranularity(uint64_t value);
uint64_t RoundUpToGranularity(uint64_t size, uint64_t cap);
// The size of an open file descriptor; -1 when it cannot be read.
int64_t GetFileSize64(int fd);
