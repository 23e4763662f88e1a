// The movie reader's side of the thumbnail tool's pipe over arbitrary reply
// bytes: a short script of requests (the first bytes of the input) is sent
// to nowhere and the rest of the input is what the tool answers.  Whatever
// the answer, the reader must not crash or read outside a frame, and each
// request's result, block and pixels must be the ones a plain reading of the
// protocol gives.  The sequence stops where the importer would drop the
// connection.
#include "media/movie/XpImageIoMovie.h"
#include "media/pixmap/XpPixmap.h"
#include "platform/paths/XpPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kScriptBytes = 8;
// A frame that claims more pixels than the reply holds is allocated before
// its bytes are read; past this the target passes the input over, as only
// the allocation would be tested.
constexpr int64_t kMaxUnbackedFrameBytes = int64_t(16) << 20;

enum class Kind { kProperties,
                  kFrame,
                  kStrictFrame,
                  kFrames };

struct Script
{
    std::vector<Kind> requests;
    int boxWidth = 0;
    int boxHeight = 0;
    int positions = 0;
};

Script ReadScript(const uint8_t* data)
{
    Script script;
    const int count = 1 + (data[0] >> 6);
    for (int i = 0; i < count; ++i)
        script.requests.push_back(Kind((data[0] >> (2 * i)) & 3));
    const bool box = data[5] & 1;
    script.boxWidth = box ? (data[1] | data[2] << 8) : 0;
    script.boxHeight = box ? (data[3] | data[4] << 8) : 0;
    script.positions = data[6] % 8;
    return script;
}

// The reply stream as the protocol describes it.
class Replies
{
public:
    Replies(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Reads `count` bytes, or consumes the rest and fails.
    bool Take(size_t count, const uint8_t** bytes)
    {
        if (m_size - m_pos < count) {
            m_pos = m_size;
            return false;
        }
        *bytes = m_data + m_pos;
        m_pos += count;
        return true;
    }
    size_t Left() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// 0 when the stream ended, else the token's letter (0 for a broken token,
// which the reader treats as an unknown letter).
bool TakeToken(Replies& replies, char16_t* letter)
{
    const uint8_t* bytes = nullptr;
    if (!replies.Take(kMovieThumbTokenSize, &bytes))
        return false;
    MovieThumbToken token;
    std::memcpy(token.bytes, bytes, sizeof token.bytes);
    *letter = token.Letter();
    return true;
}

struct ExpectedFrame
{
    bool broken = false;
    bool present = false;
    int width = 0;
    int height = 0;
    const uint8_t* pixels = nullptr;
    size_t byteCount = 0;
};

// False when the frame is past what the target allocates.
bool TakeFrame(Replies& replies, int boxWidth, int boxHeight, ExpectedFrame* frame)
{
    const uint8_t* bytes = nullptr;
    if (!replies.Take(sizeof(MovieThumbFrameHeader), &bytes))
        return true;
    MovieThumbFrameHeader header;
    std::memcpy(&header, bytes, sizeof header);
    const int64_t w = header.width, h = header.height;
    const bool hasBox = boxWidth != 0 || boxHeight != 0;
    if (!XpIsPixmapSizeAllowed(w, h) || (hasBox && (w > boxWidth || h > boxHeight)) ||
        int64_t(header.byteCount) != MovieThumbStride(w) * h) {
        frame->broken = true;
        return true;
    }
    if (int64_t(replies.Left()) < header.byteCount && header.byteCount > kMaxUnbackedFrameBytes)
        return false;
    if (!replies.Take(size_t(header.byteCount), &frame->pixels))
        return true;
    frame->present = true;
    frame->width = int(w);
    frame->height = int(h);
    frame->byteCount = size_t(header.byteCount);
    return true;
}

bool SameFrame(const XpImagePixmap* pixmap, const ExpectedFrame& expected)
{
    if (!expected.present)
        return pixmap == nullptr;
    return pixmap && pixmap->Width() == expected.width && pixmap->ByteSize() == expected.byteCount &&
           std::memcmp(pixmap->Pixels(), expected.pixels, expected.byteCount) == 0;
}

struct Expected
{
    XpResult result = XP_OK;
    std::vector<ExpectedFrame> frames;
    const uint8_t* block = nullptr;
};

// What one request must give; false when the input is to be passed over.
bool Predict(Replies& replies, Kind kind, const Script& script, Expected* out)
{
    char16_t letter = 0;
    if (kind == Kind::kProperties) {
        if (!TakeToken(replies, &letter) || letter == u'B' || letter == u'E')
            out->result = XP_E_UNSUPPORTED;
        else if (letter != u'P')
            out->result = XP_E_THUMB_PROCESS;
        else
            out->result = replies.Take(MovieThumbPropertyBlock::kSize, &out->block) ? XP_OK : XP_E_UNSUPPORTED;
        return true;
    }
    const int count = kind == Kind::kFrames ? script.positions : 1;
    for (int i = 0; i < count; ++i) {
        ExpectedFrame frame;
        const bool token = TakeToken(replies, &letter);
        if (kind != Kind::kFrames && (!token || letter == u'E')) {
            out->result = XP_E_UNSUPPORTED;
        } else if (kind != Kind::kFrames && letter == u'B') {
            out->result = XP_E_BAD_FORMAT;
        } else if (token && letter == u'L') {
            if (!TakeFrame(replies, script.boxWidth, script.boxHeight, &frame))
                return false;
            if (frame.broken) {
                out->result = XP_E_THUMB_PROCESS;
                return true;
            }
            if (!frame.present && kind != Kind::kFrames)
                out->result = XP_E_UNSUPPORTED;
        } else if (token && letter != u'B' && letter != u'E') {
            out->result = XP_E_THUMB_PROCESS;
            return true;
        }
        out->frames.push_back(frame);
    }
    return true;
}

// Any regular file will do: nothing reads it.
XpString MoviePath()
{
    return XpPathFromNative("/proc/self/exe");
}

void Check(XpImageIoMovieInternal& connection, Kind kind, const Script& script, const Expected& expected)
{
    const XpString path = MoviePath();
    if (kind == Kind::kProperties) {
        MovieThumbPropertyBlock block;
        const XpResult result = connection.RequestProperties(path, &block);
        if (result != expected.result)
            __builtin_trap();
        if (result == XP_OK && std::memcmp(block.bytes, expected.block, sizeof block.bytes) != 0)
            __builtin_trap();
        return;
    }
    if (kind == Kind::kFrames) {
        const std::vector<int64_t> positions(size_t(script.positions), 0);
        std::vector<XpSharedPtr<XpImagePixmap>> frames;
        const XpResult result =
            connection.RequestFrames(path, 0, script.boxWidth, script.boxHeight, &positions, &frames, nullptr);
        if (result != expected.result || frames.size() != expected.frames.size())
            __builtin_trap();
        for (size_t i = 0; i < frames.size(); ++i)
            if (!SameFrame(frames[i].Get(), expected.frames[i]))
                __builtin_trap();
        return;
    }
    int aspect[2] = {};
    XpImagePixmap* pixmap = connection.RequestFrame(path, 0, 0, script.boxWidth, script.boxHeight, true, aspect,
                                                    kind == Kind::kStrictFrame);
    const ExpectedFrame none;
    const bool same = connection.GetLastError() == expected.result &&
                      SameFrame(pixmap, expected.frames.empty() ? none : expected.frames.front());
    delete pixmap;
    if (!same)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kScriptBytes || size > (1 << 20))
        return 0;
    const Script script = ReadScript(data);
    Replies replies(data + kScriptBytes, size - kScriptBytes);
    std::vector<Expected> expected;
    for (Kind kind : script.requests) {
        Expected next;
        if (!Predict(replies, kind, script, &next))
            return 0;
        expected.push_back(next);
        if (next.result == XP_E_THUMB_PROCESS)
            break; // the importer drops the connection here
    }

    const int replyFd = ::memfd_create("replies", MFD_CLOEXEC);
    const int requestFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (replyFd < 0 || requestFd < 0 ||
        ::write(replyFd, data + kScriptBytes, size - kScriptBytes) != ssize_t(size - kScriptBytes) ||
        ::lseek(replyFd, 0, SEEK_SET) != 0)
        std::abort();
    XpImageIoMovieInternal connection(XpString(), 1000);
    connection.StartOn(requestFd, replyFd);
    for (size_t i = 0; i < expected.size(); ++i)
        Check(connection, script.requests[i], script, expected[i]);
    return 0;
}
