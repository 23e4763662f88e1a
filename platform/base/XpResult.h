#pragma once
// Status codes of every operation of the platform and media libraries and of
// the import engine: 0 for success, otherwise 0x8000 | category << 8 | number.

#include <cstdint>

using XpResult = int32_t;

enum : XpResult {
    XP_OK = 0,

    // Category 0: general.
    XP_E_FAIL = 0x8000,

    // Category 1: files, folders, devices.
    XP_E_FILE = 0x8100,
    XP_E_NO_OBJECT = 0x8101,
    XP_E_INVALID_ARG = 0x8102,
    XP_E_END_OF_DATA = 0x8103,
    XP_E_BUFFER_TOO_SMALL = 0x8104,
    XP_E_NOT_FOUND = 0x8105,
    XP_E_PATH_NOT_FOUND = 0x8106,
    XP_E_ALREADY_OPEN = 0x8107,
    XP_E_ACCESS_DENIED = 0x8108,
    XP_E_DISK_FULL = 0x8109,
    XP_E_EXISTS = 0x810A,
    XP_E_TOO_MANY_FILES = 0x810B,
    XP_E_OPEN_READ = 0x810D,
    XP_E_NOT_OPEN = 0x810E,
    XP_E_DELETE = 0x810F,
    XP_E_OPEN_WRITE = 0x8111,
    XP_E_INVALID_PATH = 0x8112,
    XP_E_COPY = 0x8113,
    XP_E_MOVE = 0x8114,
    XP_E_CANCELLED = 0x8115,
    XP_E_NOT_SUPPORTED = 0x8116,
    XP_E_DIR_NOT_EMPTY = 0x8117,
    XP_E_FILE_INVALID = 0x8119,
    XP_E_NOT_READY = 0x811A,

    // Category 2: synchronisation objects and threads.
    XP_E_SYNC = 0x8200,
    XP_E_TIMEOUT = 0x8201,
    XP_E_NOT_OWNER = 0x8202,
    XP_E_TRY_LOCK = 0x8203,
    XP_E_ABANDONED = 0x8204,
    XP_E_JOIN_SELF = 0x8205,
    XP_E_INVALID_HANDLE = 0x8206,
    XP_E_PRIORITY = 0x8207,

    // Category 4: memory.
    XP_E_OUT_OF_MEMORY = 0x8401,

    // Category 5: key/value tree and property-list files.
    XP_E_XML_IO = 0x8500,
    XP_E_INI_UNSUPPORTED = 0x8501,
    XP_E_INI_NO_ELEMENT = 0x8502,
    XP_E_XML_PARSE = 0x8503,
    XP_E_NOT_PLIST = 0x8504,
    XP_E_COM_INIT = 0x8505,
    XP_E_NO_XML_DOCUMENT = 0x8506,
    XP_E_INI_UNKNOWN_TYPE = 0x8507,
    XP_E_INI_KEY_EXISTS = 0x8508,
    XP_E_INI_INT_RANGE = 0x8509,

    // Category 6: image and movie input and output.
    XP_E_CODEC = 0x8600,
    XP_E_MISSING = 0x8601,
    XP_E_BAD_FORMAT = 0x8602,
    XP_E_BAD_VALUE = 0x8603,
    XP_E_BAD_PARAMETER = 0x8604,
    XP_E_UNSUPPORTED = 0x8605,
    XP_E_EMPTY_NAME = 0x8606,
    XP_E_PROGRESS_CANCELLED = 0x8607,
    XP_E_THUMB_PROCESS = 0x860A,

    // Category 8: colour profiles.
    XP_E_ICC_SIGNATURE = 0x8801,

    // Category 9: movie properties.
    XP_E_NO_OUTPUT = 0x8901,
    XP_E_UNKNOWN_KEY = 0x8902,
    XP_E_TYPE_MISMATCH = 0x8903,
};

// Win32 error numbers that the mapping tables name; the platform layer speaks
// them so that the code tables stay the same on every system.
enum : uint32_t {
    XP_WIN32_SUCCESS = 0,
    XP_WIN32_FILE_NOT_FOUND = 2,
    XP_WIN32_PATH_NOT_FOUND = 3,
    XP_WIN32_TOO_MANY_OPEN_FILES = 4,
    XP_WIN32_ACCESS_DENIED = 5,
    XP_WIN32_NOT_ENOUGH_MEMORY = 8,
    XP_WIN32_OUTOFMEMORY = 14,
    XP_WIN32_INVALID_DRIVE = 15,
    XP_WIN32_NOT_SAME_DEVICE = 17,
    XP_WIN32_WRITE_PROTECT = 19,
    XP_WIN32_NOT_READY = 21,
    XP_WIN32_SHARING_VIOLATION = 32,
    XP_WIN32_HANDLE_EOF = 38,
    XP_WIN32_HANDLE_DISK_FULL = 39,
    XP_WIN32_DEV_NOT_EXIST = 55,
    XP_WIN32_NETWORK_ACCESS_DENIED = 65,
    XP_WIN32_FILE_EXISTS = 80,
    XP_WIN32_OPEN_FAILED = 110,
    XP_WIN32_DISK_FULL = 112,
    XP_WIN32_DIR_NOT_EMPTY = 145,
    XP_WIN32_ALREADY_EXISTS = 183,
    XP_WIN32_FILENAME_EXCED_RANGE = 206,
    XP_WIN32_FILE_TOO_LARGE = 223,
    XP_WIN32_FILE_INVALID = 1006,
    XP_WIN32_IO_DEVICE = 1117,
    XP_WIN32_REQUEST_ABORTED = 1235,
    XP_WIN32_NOT_EMPTY = 4307,
    XP_WSAENOTEMPTY = 10066,
};

inline constexpr bool XpSucceeded(XpResult r) { return r == XP_OK; }
inline constexpr bool XpFailed(XpResult r) { return r != XP_OK; }
inline constexpr int XpResultCategory(XpResult r) { return (r >> 8) & 0xFF; }

// Returns a failed result to the caller, so a chain of steps reads as the
// steps themselves.
#define XP_RETURN_IF_FAILED(expression)                                                                                \
    do {                                                                                                               \
        const XpResult xpFailedResult_ = (expression);                                                                 \
        if (xpFailedResult_ != XP_OK)                                                                                  \
            return xpFailedResult_;                                                                                    \
    } while (0)

// A result dropped on purpose; the call site says why in a comment.
inline constexpr void XpIgnoreResult(XpResult) {}

// Maps a Win32 error number to its code (unmapped errors give XP_E_FAIL).
[[nodiscard]] XpResult XpResultFromWin32Error(uint32_t win32Error);

// Maps errno to the Win32 error number that the code tables expect.  `path`,
// when given, is the path of the failed call: ENOENT with a missing parent
// folder is a missing path rather than a missing file, and EIO on a path whose
// folder has gone (the card was pulled) is "not ready".
uint32_t XpWin32ErrorFromErrno(int err, const char* path = nullptr);

// The errno mapping after a failed open of a disk file; `openMode` holds the
// stream's mode flags (the low two bits: 1 read, 2 write, 3 both).
[[nodiscard]] XpResult XpResultFromErrno(int err, uint32_t openMode);

// The whole chain errno -> Win32 error -> code, for calls that have no local rule.
[[nodiscard]] inline XpResult XpResultFromLastErrno(int err, const char* path = nullptr)
{
    return XpResultFromWin32Error(XpWin32ErrorFromErrno(err, path));
}
