/*
 * Turns a name into a lock file and keeps the object's whole state in kernel locks on that file,
 * never in its contents. Create derives the file name and folder, opens the file and takes the
 * handle lock, which also shows whether another handle is open. The returned object owns the
 * descriptor, and its mutex and event calls then work on byte 1 through it. Programs meet in the
 * same object only if they arrive at the same folder and file name, so changes to either rule
 * separate them.
 */
#include "platform/sync/XpNamedObject.h"

#include "platform/system/XpEnvironment.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const wchar_t kGlobalPrefix[] = L"Global\\";
constexpr const wchar_t kLocalPrefix[] = L"Local\\";
// A shortened name has 100 characters, a "~" and 64 hex digits, 165 in all, which stays below this
// limit.
constexpr size_t kMaxFileName = 200;
constexpr size_t kKeptBeforeHash = 100;

bool StartsWith(const XpString& text, const wchar_t* prefix)
{
    return text.View().starts_with(prefix);
}

// SHA-256 (FIPS 180-4), only for shortening long names.
class Sha256
{
public:
    // Good for one call per instance, because m_h carries the running hash and is not reset.
    std::array<uint8_t, 32> Digest(const std::string& data)
    {
        std::string message = data;
        const uint64_t bits = uint64_t{data.size()} * 8;
        message.push_back(static_cast<char>(0x80));
        // Pads until just 8 bytes of a block are left for the bit length. A 201-byte name grows to
        // 202 with the 0x80 mark, then to 248 with zeros, and the length makes it 256, or four
        // blocks.
        while (message.size() % 64 != 56)
            message.push_back('\0');
        for (int i = 7; i >= 0; --i)
            message.push_back(static_cast<char>(bits >> (i * 8)));
        for (size_t at = 0; at < message.size(); at += 64)
            Block(reinterpret_cast<const uint8_t*>(message.data() + at));
        std::array<uint8_t, 32> out{};
        for (int i = 0; i < 32; ++i)
            out[i] = static_cast<uint8_t>(m_h[i / 4] >> (24 - 8 * (i % 4)));
        return out;
    }

private:
    // Needs n from 1 to 31, since n = 0 would shift by 32, which is undefined.
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void Block(const uint8_t* p)
    {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        // Words are read high byte first whatever the machine's byte order.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
                   uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
                 h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the old values chains the blocks, so they must be processed in order.
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }

    uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

struct Folder
{
    std::string path;
    bool shared = false;
};

// Uses lstat so that a symbolic link fails the test. The mode must match exactly: everyone may
// create files, while the sticky bit keeps users from removing or renaming each other's.
bool IsSharedFolder(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 01777;
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Made under a temporary name and renamed into place, so that no other
// process ever sees it with the wrong mode.
bool MakeSharedFolder(const std::string& parent, const std::string& path)
{
    // Lies in the same parent as the target, so the rename stays within one file system.
    std::string temp = parent + "/.lumaroo-objects.XXXXXX";
    if (!mkdtemp(temp.data()))
        return false;
    // mkdtemp makes the folder with mode 0700. chmod sets the final mode regardless of the umask.
    if (chmod(temp.c_str(), 01777) != 0 || rename(temp.c_str(), path.c_str()) != 0)
        rmdir(temp.c_str());
    // Judges what is at the path now, so a folder that another process put there first also counts
    // as success.
    return IsSharedFolder(path);
}

// The fixed order of candidates matters: processes that chose different folders would not see each
// other's objects.
std::string SharedFolder()
{
    const std::string run = "/run/lumaroo-objects";
    if (IsSharedFolder(run))
        return run;
    struct stat st;
    if (lstat(run.c_str(), &st) != 0 && access("/run", W_OK) == 0)
        return MakeSharedFolder("/run", run) ? run : std::string();
    const std::string tmp = "/tmp/.lumaroo-objects";
    if (IsSharedFolder(tmp))
        return tmp;
    // Only root can make a folder that every user may trust.
    if (geteuid() == 0 && lstat(tmp.c_str(), &st) != 0)
        return MakeSharedFolder("/tmp", tmp) ? tmp : std::string();
    return std::string();
}

// The user's runtime folder: XDG_RUNTIME_DIR, else /run/user/<uid> when it
// is ours; "" when neither can be had.
std::string RuntimeFolder()
{
    // A relative value is ignored, as it would mean a different folder in each working directory.
    const std::optional<std::string> runtime = XpEnvironment::Get("XDG_RUNTIME_DIR");
    if (runtime && runtime->starts_with('/'))
        return *runtime;
    const std::string own = "/run/user/" + std::to_string(geteuid());
    struct stat st;
    if (lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return std::string();
    return own;
}

std::string PrivateFolder()
{
    const std::string runtime = RuntimeFolder();
    // Without a runtime folder (a session without a login manager) the
    // objects live in /tmp, where another user may have planted the name:
    // the folder is used only when it turns out ours and closed to others.
    const std::string path = runtime.empty() ? "/tmp/lumaroo-objects-" + std::to_string(geteuid())
                                             : runtime + "/lumaroo-objects";
    // An existing path is no failure yet, because the check below decides whether it can be used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return IsPrivateFolder(path) ? path : std::string();
}

// "Global\" names live in the shared folder; when none can be used (a run
// before any install) they fall back to the private one, so that one user's
// programs still see each other.
Folder FolderOf(const XpString& name)
{
    if (StartsWith(name, kGlobalPrefix)) {
        const std::string shared = SharedFolder();
        if (!shared.empty())
            return Folder{shared, true};
    }
    return Folder{PrivateFolder(), false};
}

// The prefix only selects the folder, so "Local\Job" and "Job" both give "Job" and name the same
// object. The comparison is case-sensitive.
XpString StripPrefix(const XpString& name)
{
    if (StartsWith(name, kGlobalPrefix))
        return name.Mid(static_cast<int32_t>(std::wcslen(kGlobalPrefix)));
    if (StartsWith(name, kLocalPrefix))
        return name.Mid(static_cast<int32_t>(std::wcslen(kLocalPrefix)));
    return name;
}

// These locks belong to the open file description, not to the process, so two handles conflict
// even within one program. A new lock on a byte replaces the one this handle had there. Callers
// read errno after a failure, so nothing may disturb it on the way out.
bool SetLock(int fd, short type, off_t start, bool wait)
{
    // The zeroed structure also clears l_pid, which the F_OFD commands require to be 0.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Byte 0 can be write-locked only while no other handle is open, so success means that this one is
// the first. It then changes to a read lock, which later handles can share. If A and B start
// together and A wins, B reports an existing object and waits for A's change.
bool TakeHandleLock(int fd, bool* alreadyExisted)
{
    if (SetLock(fd, F_WRLCK, 0, false)) {
        *alreadyExisted = false;
        return SetLock(fd, F_RDLCK, 0, false);
    }
    // Only these two codes mean a conflicting lock; others are real failures.
    if (errno != EAGAIN && errno != EACCES)
        return false;
    *alreadyExisted = true;
    // Another creator holds its write lock only while it converts it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!SetLock(fd, F_RDLCK, 0, false)) {
        if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The file outlives its handles, so finding it does not mean that the object exists; the handle
// lock decides that. Both read and write access are needed, because read locks require the one and
// write locks the other.
int OpenObjectFile(const std::string& path, bool shared)
{
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and with it the
    // locks. O_NOFOLLOW refuses a symbolic link as the last part of the path.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // Creating exclusively first tells whether the file is ours, so the mode is changed only on a
    // new file.
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, shared ? 0666 : 0600);
    if (fd >= 0) {
        // The umask must not keep other users out of a shared object.
        if (shared)
            fchmod(fd, 0666);
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), flags);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

XpStringA XpNamedObject::FolderFor(const XpString& name)
{
    return XpStringA(FolderOf(name).path.c_str());
}

XpStringA XpNamedObject::FileNameFor(const XpString& name)
{
    const XpStringA bytes = StripPrefix(name).ToNarrow();
    std::string escaped;
    for (const char ch : bytes.View()) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Escaping "%" itself keeps names distinct: "a/b" becomes "a%2Fb", while a literal "a%2Fb"
        // becomes "a%252Fb".
        if (c == '%' || c == '/' || c < 0x21 || c > 0x7E) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        } else {
            escaped += ch;
        }
    }
    // The digest covers the full escaped name, so long names that share their first 100 characters
    // still get different files.
    if (escaped.size() > kMaxFileName) {
        const std::array<uint8_t, 32> digest = Sha256().Digest(escaped);
        std::string shortened = escaped.substr(0, kKeptBeforeHash) + "~";
        for (const uint8_t b : digest) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            shortened += hex;
        }
        escaped = shortened;
    }
    return XpStringA(escaped.c_str());
}

std::unique_ptr<XpNamedObject> XpNamedObject::Create(Kind kind, const XpString& name,
                                                     bool* alreadyExisted)
{
    bool existed = false;
    if (alreadyExisted)
        *alreadyExisted = false;
    const XpStringA fileName = FileNameFor(name);
    // Dots pass the escaping unchanged, and these two names would mean folders.
    if (fileName.IsEmpty() || fileName == "." || fileName == "..")
        return nullptr;
    const Folder folder = FolderOf(name);
    if (folder.path.empty())
        return nullptr;
    const std::string path = folder.path + "/" + std::string(fileName.View());
    const int fd = OpenObjectFile(path, folder.shared);
    if (fd < 0)
        return nullptr;
    // No object owns the descriptor yet, so it must be closed here.
    if (!TakeHandleLock(fd, &existed)) {
        close(fd);
        return nullptr;
    }
    if (alreadyExisted)
        *alreadyExisted = existed;
    return std::unique_ptr<XpNamedObject>(new XpNamedObject(kind, fd));
}

XpNamedObject::~XpNamedObject()
{
    // Closing the descriptor drops every lock of this handle.
    close(m_fd);
}

// Taking the mutex again through the same handle succeeds without counting, and a single
// ReleaseMutex drops it. Nesting must be counted by the caller. With `wait` set the call sleeps in
// the kernel without limit.
XpResult XpNamedObject::AcquireMutex(bool wait)
{
    if (SetLock(m_fd, F_WRLCK, 1, wait))
        return XP_OK;
    return errno == EAGAIN || errno == EACCES ? XP_E_TIMEOUT : XP_E_SYNC;
}

void XpNamedObject::ReleaseMutex()
{
    SetLock(m_fd, F_UNLCK, 1, false);
}

// A read lock lets several handles have the event set at the same time.
void XpNamedObject::SetEvent()
{
    if (SetLock(m_fd, F_RDLCK, 1, false))
        m_eventSetHere = true;
}

// Drops this handle's lock only; the event still reads as set while another handle holds its own.
void XpNamedObject::ResetEvent()
{
    SetLock(m_fd, F_UNLCK, 1, false);
    m_eventSetHere = false;
}

bool XpNamedObject::IsEventSet() const
{
    // Locks of this handle never conflict with themselves.
    if (m_eventSetHere)
        return true;
    // Asks whether a write lock would be possible, without taking it. A write request conflicts
    // with any other handle's read lock, and the kernel answers F_UNLCK when nothing stands in the
    // way.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    if (fcntl(m_fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}
