/*
 * Maps windows of a file into memory, with the file's state in a FileImpl and each window's in a
 * ViewImpl. Open fills the FileImpl, CreateView only notes what is wanted, and MapView ties the
 * two and maps. MapWindow widens the wanted range to granularity bounds, so a view has a mapped
 * range (base to end) and, inside it, the requested bytes at data. Moving or resizing a view keeps
 * its window while the range still fits and maps a new one otherwise, after which addresses taken
 * earlier are no longer valid.
 */
#include "platform/files/XpMemoryMappedFile.h"

#include "platform/paths/XpPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The window granularity of the views; pages are smaller, so every aligned
// window start is also page aligned.
constexpr uint32_t kGranularity = 65536;

[[nodiscard]] XpResult LastError(const XpString& path = XpString())
{
    const std::string native = XpNativePath(path);
    return XpResultFromLastErrno(errno, native.empty() ? nullptr : native.c_str());
}

void Unmap(XpMemoryMappedFile::ViewImpl& view)
{
    // end is base plus the mapped length, so the difference is the length mmap was given.
    if (view.base)
        ::munmap(view.base, static_cast<char*>(view.end) - static_cast<char*>(view.base));
    view.base = view.end = view.data = nullptr;
}

void CloseMapping(XpMemoryMappedFile::FileImpl& file)
{
    if (file.mapping >= 0)
        ::close(file.mapping);
    file.mapping = -1;
}

[[nodiscard]] XpResult CreateMapping(XpMemoryMappedFile::FileImpl& file)
{
    CloseMapping(file);
    const std::string native = XpNativePath(file.path);
    int flags = O_CLOEXEC;
    flags |= file.access == 1 ? O_RDWR | O_CREAT : O_RDONLY;
    if (file.writeThrough == 1)
        flags |= O_DSYNC;
    const int fd = ::open(native.c_str(), flags, 0666);
    if (fd < 0)
        return LastError(file.path);
    ::posix_fadvise(fd, 0, 0, file.randomAccess ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
    const int64_t fileSize = GetFileSize64(fd);
    if (fileSize < 0) {
        // The error is taken before close, which may set errno anew.
        const XpResult r = LastError(file.path);
        ::close(fd);
        return r;
    }
    // Size 0 asks for the whole file. The length found is stored in file.size below, so a later
    // Reopen asks for that same length and not for what the file has grown to.
    const uint64_t want = file.size == 0 ? static_cast<uint64_t>(fileSize) : file.size;
    // An empty mapping, or a read-only one larger than its file, has nothing
    // to map.
    if (want == 0 || (file.access != 1 && want > static_cast<uint64_t>(fileSize))) {
        ::close(fd);
        return XpResultFromWin32Error(XP_WIN32_FILE_INVALID);
    }
    // Only a writable file gets here with more wanted than it has: 1000 bytes with a size of 5000
    // grow to 5000, and the added bytes read as zeros.
    if (want > static_cast<uint64_t>(fileSize) && ::ftruncate(fd, static_cast<off_t>(want)) != 0) {
        const XpResult r = LastError(file.path);
        ::close(fd);
        return r;
    }
    file.mapping = fd;
    file.size = want;
    return XP_OK;
}

[[nodiscard]] XpResult MapWindow(XpMemoryMappedFile::ViewImpl& view)
{
    // The old window goes first, so after a failure below the view has none, and its three
    // pointers are null until a MapView succeeds.
    Unmap(view);
    XpMemoryMappedFile::FileImpl& file = *view.file;
    // After Close, or a failed Open, the file is opened again here by its path, so mapping a view
    // can bring the descriptor back.
    if (file.mapping < 0) {
        const XpResult r = CreateMapping(file);
        if (r != XP_OK)
            return r;
    }
    // Size 0 means the rest of the file, at most 4294967295 bytes because the size has 32 bits.
    // The result stays in the view, so later moves use it as a fixed size.
    if (view.size == 0 && view.offset < file.size) {
        const uint64_t rest = file.size - view.offset;
        view.size = rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest);
    }
    // Nothing lies at or past the end of the file.
    if (view.offset >= file.size)
        return XP_E_END_OF_DATA;
    // mmap needs an aligned file offset. For offset 70000 and size 1000 in a file of 200000 bytes,
    // aligned is 65536, span is 1000 + 4464 = 5464 and mapped is 65536; data then lies 4464 bytes
    // after base.
    const uint64_t aligned = RoundDownToGranularity(view.offset);
    const uint64_t span = view.size + (view.offset - aligned);
    const uint64_t length = RoundUpToGranularity(span, file.size - aligned);
    const uint64_t mapped = length == 0 ? file.size - aligned : length;
    int prot = PROT_READ;
    int flags = file.sharing == 1 ? MAP_PRIVATE : MAP_SHARED;
    // A private mapping keeps its writes from the file, so it may be writable even over a
    // descriptor opened read-only; a shared writable one needs access 1 on the file.
    if (view.copy == 1) {
        prot |= PROT_WRITE;
        flags = MAP_PRIVATE;
    } else if (view.access != 0) {
        prot |= PROT_WRITE;
    }
    void* base = ::mmap(view.addressHint, mapped, prot, flags, file.mapping, static_cast<off_t>(aligned));
    if (base == MAP_FAILED)
        return LastError(file.path);
    view.base = base;
    view.data = static_cast<char*>(base) + (view.offset - aligned);
    view.end = static_cast<char*>(base) + mapped;
    return XP_OK;
}

// Keeps the window when the moved range still lies inside it, else maps anew.
[[nodiscard]] XpResult Remap(XpMemoryMappedFile::ViewImpl& view)
{
    if (!view.base)
        return XP_E_NO_OBJECT;
    const uintptr_t data = reinterpret_cast<uintptr_t>(view.data);
    const uintptr_t base = reinterpret_cast<uintptr_t>(view.base);
    const uintptr_t end = reinterpret_cast<uintptr_t>(view.end);
    // The comparison is strict: a range that ends exactly at the window's end is mapped anew.
    if (data >= base && data<end&& static_cast<uint64_t>(end - data)> view.size)
        return XP_OK;
    return MapWindow(view);
}

} // namespace

XpMemoryMappedFile::FileImpl::~FileImpl()
{
    CloseMapping(*this);
}

XpMemoryMappedFile::ViewImpl::~ViewImpl()
{
    Unmap(*this);
}

XpResult XpMemoryMappedFile::Open(const XpString& path, uint64_t size, int access, int sharing,
                                  int writeThrough, int randomAccess)
{
    XpSharedPtr<FileImpl> file(new FileImpl);
    file->path = path;
    file->size = size;
    file->access = access;
    file->sharing = sharing;
    file->writeThrough = writeThrough;
    file->randomAccess = randomAccess;
    // Set before the descriptor is opened, so after a failure GetPath still answers and Reopen can
    // try again.
    m_file = file;
    return CreateMapping(*m_file);
}

XpResult XpMemoryMappedFile::Close()
{
    if (!m_file)
        return XP_E_NO_OBJECT;
    if (m_file->mapping < 0)
        return XP_OK;
    // Taken out of the FileImpl before closing, so that its destructor cannot close the same
    // number again. Windows already mapped stay valid, since a mapping does not depend on the
    // descriptor.
    const int fd = m_file->mapping;
    m_file->mapping = -1;
    return ::close(fd) == 0 ? XP_OK : LastError();
}

XpResult XpMemoryMappedFile::Reopen()
{
    if (!m_file)
        return XP_E_NO_OBJECT;
    return CreateMapping(*m_file);
}

XpString XpMemoryMappedFile::GetPath() const
{
    return m_file ? m_file->path : XpString();
}

int64_t XpMemoryMappedFile::GetFileSize() const
{
    return m_file ? static_cast<int64_t>(m_file->size) : -1;
}

XpResult XpMemoryMappedFile::MapView(View& view)
{
    if (!m_file || !view)
        return XP_E_NO_OBJECT;
    view->file = m_file;
    return MapWindow(*view);
}

XpMemoryMappedFile::View XpMemoryMappedFile::CreateView(uint64_t offset, uint32_t size, void* addressHint,
                                                        int access, int copy)
{
    View view(new ViewImpl);
    view->offset = offset;
    view->size = size;
    // A null hint stays null, which leaves the address to the kernel; any other is only a wish, as
    // mmap is called without MAP_FIXED.
    view->addressHint = reinterpret_cast<void*>(RoundDownToGranularity(reinterpret_cast<uint64_t>(addressHint)));
    view->access = access;
    view->copy = copy;
    return view;
}

XpResult XpMemoryMappedFile::BindView(View& view, XpMemoryMappedFile& file)
{
    return file.MapView(view);
}

void* XpMemoryMappedFile::GetViewData(const View& view) { return view ? view->data : nullptr; }
uint32_t XpMemoryMappedFile::GetViewSize(const View& view) { return view ? view->size : 0; }
uint64_t XpMemoryMappedFile::GetViewOffset(const View& view) { return view ? view->offset : 0; }
void* XpMemoryMappedFile::GetViewBase(const View& view) { return view ? view->base : nullptr; }
// One past the last byte of the mapped window, which usually lies beyond the requested bytes.
void* XpMemoryMappedFile::GetViewEnd(const View& view) { return view ? view->end : nullptr; }

uint64_t XpMemoryMappedFile::GetViewFileSize(const View& view)
{
    return view && view->file ? view->file->size : 0;
}

XpResult XpMemoryMappedFile::SetViewOffset(View& view, uint64_t offset)
{
    if (!view)
        return XP_E_NO_OBJECT;
    const uint64_t old = view->offset;
    // Stored even when the view is not mapped, so despite the error the next MapView uses it.
    view->offset = offset;
    if (!view->base)
        return XP_E_NO_OBJECT;
    // Unsigned wrap-around makes backward moves work. In a window of 65536 bytes from file offset
    // 65536, going from 70000 to 66000 moves data from base + 4464 to base + 464, and the window
    // stays; going to 140000 puts data past end, and Remap maps anew.
    view->data = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(view->data) + (offset - old));
    return Remap(*view);
}

XpResult XpMemoryMappedFile::MoveViewOffset(View& view, int32_t delta)
{
    if (!view)
        return XP_E_NO_OBJECT;
    // The delta is widened with its sign first, so -100 subtracts 100. A move to before the file's
    // start wraps to a huge offset, which MapWindow answers with XP_E_END_OF_DATA.
    view->offset += static_cast<uint64_t>(static_cast<int64_t>(delta));
    if (!view->base)
        return XP_E_NO_OBJECT;
    view->data = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(view->data) +
                                         static_cast<uintptr_t>(static_cast<intptr_t>(delta)));
    return Remap(*view);
}

XpResult XpMemoryMappedFile::SetViewSize(View& view, uint32_t size)
{
    if (!view)
        return XP_E_NO_OBJECT;
    view->size = size;
    if (!view->base)
        return XP_E_NO_OBJECT;
    return Remap(*view);
}

namespace {

// The page-aligned range that covers the view's requested bytes.
bool PageRange(const XpMemoryMappedFile::ViewImpl& view, void** start, size_t* length)
{
    if (!view.base)
        return false;
    // msync wants a page-aligned start, but data can lie anywhere in a page. With pages of 4096
    // and data at base + 4464, the start is base + 4096 and a size of 1000 becomes a length of
    // 1368.
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t data = reinterpret_cast<uintptr_t>(view.data);
    const uintptr_t first = data - data % page;
    *start = reinterpret_cast<void*>(first);
    *length = view.size + (data - first);
    return true;
}

} // namespace

XpResult XpMemoryMappedFile::FlushView(const View& view)
{
    void* start = nullptr;
    size_t length = 0;
    if (!view || !PageRange(*view, &start, &length))
        return XP_E_NO_OBJECT;
    // MS_SYNC waits until the pages are written; changes in a private mapping do not reach the
    // file this way.
    return ::msync(start, length, MS_SYNC) == 0 ? XP_OK : LastError();
}

XpResult XpMemoryMappedFile::LockView(const View& view)
{
    if (!view || !view->base)
        return XP_E_NO_OBJECT;
    // The lock belongs to the mapped pages, so it ends when Remap replaces the window. Locks do
    // not add up either: one munlock undoes several mlock calls.
    return ::mlock(view->data, view->size) == 0 ? XP_OK : LastError();
}

XpResult XpMemoryMappedFile::UnlockView(const View& view)
{
    if (!view || !view->base)
        return XP_E_NO_OBJECT;
    return ::munlock(view->data, view->size) == 0 ? XP_OK : LastError();
}

XpResult XpMemoryMappedFile::ProtectView(View& view, int access, int copy)
{
    if (!view || !view->base)
        return XP_E_NO_OBJECT;
    int prot = PROT_READ;
    if (access == 1)
        prot = PROT_READ | PROT_WRITE;
    else if (access == 2)
        prot = PROT_NONE;
    const size_t window = static_cast<char*>(view->end) - static_cast<char*>(view->base);
    const size_t length = view->size < window ? view->size : window;
    if (::mprotect(view->base, length, prot) != 0)
        return LastError();
    // Recorded only after mprotect succeeded, so a refused change does not affect a later mapping
    // of the view.
    view->access = access;
    view->copy = copy;
    return XP_OK;
}

uint32_t GetAllocationGranularity()
{
    return kGranularity;
}

uint32_t GetCachedAllocationGranularity()
{
    static const uint32_t granularity = GetAllocationGranularity();
    return granularity;
}

uint32_t RoundDownToGranularity(uint32_t value)
{
    return value - value % GetCachedAllocationGranularity();
}

uint64_t RoundDownToGranularity(uint64_t value)
{
    return value - value % GetCachedAllocationGranularity();
}

uint64_t RoundUpToGranularity(uint64_t size, uint64_t cap)
{
    if (size == 0)
        return 0;
    const uint64_t g = GetCachedAllocationGranularity();
    // With a granularity of 65536, 65536 stays as it is and 70000 becomes 131072, or 100000 if
    // that is the cap. The cap keeps a window from running past the end of the file.
    const uint64_t rounded = size % g == 0 ? size : size - size % g + g;
    return rounded < cap ? rounded : cap;
}

int64_t GetFileSize64(int fd)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}
