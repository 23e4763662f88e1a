/*
 * Answers one client's requests in a loop, reading a token and then the record that belongs to it.
 * At most one movie is open at a time; the reader and the result of the last open are the state
 * that requests share. O and C send nothing back, so a failed open is reported by the next P or L.
 * Trouble with a movie or a frame is answered with 'E' and the loop goes on, whereas a broken
 * request or pipe ends it.
 */
#include "thumbtool/MovieThumbServer.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "media/pixmap/XpPixmap.h"
#include "media/resize/XpResize.h"
#include "platform/process/XpPipeProcess.h"
#include "platform/suite/XpSuiteLocations.h"
#include "platform/text/XpUtf.h"

namespace {

// Largest frame side the tool sends; a larger target is an error, so that
// no peer can make it allocate without bound.
constexpr uint64_t kMaxTargetSide = 8192;

// Kept in 64 bits so that an oversized result can be compared with the limit before it is narrowed
// to int.
struct TargetSize
{
    uint64_t width;
    uint64_t height;
};

// The size to send: in a box only the aspect ratio counts; without one the
// display size (or the frame size) with the aspect applied when asked.
// Computed in 64 bits, so nothing wraps.
TargetSize ComputeTargetSize(const MovieThumbFrameRequest& request, uint32_t ax, uint32_t ay, int w, int h,
                             IMoviePropertyReader* reader)
{
    // A negative side becomes a huge unsigned one, so the other side decides the size. SendFrame
    // keeps the ratio within INT32_MAX, so the products below stay under 2^63.
    const uint64_t bw = uint32_t(request.boxWidth);
    const uint64_t bh = uint32_t(request.boxHeight);
    if (bw != 0 || bh != 0) {
        // Cross-multiplying compares the two shapes without rounding. For 16:9 in 160x120, 9 * 160
        // = 1440 is less than 16 * 120 = 1920, so the width is kept and the height becomes 1440 /
        // 16 = 90. If just one side is 0, the result is 0x0.
        if (uint64_t(ay) * bw > uint64_t(ax) * bh)
            return {uint64_t(ax) * bh / ay, bh};
        if (uint64_t(ay) * bw < uint64_t(ax) * bh)
            return {bw, uint64_t(ay) * bw / ax};
        return {bw, bh};
    }
    int dw = 0, dh = 0;
    uint64_t width = uint64_t(w), height = uint64_t(h);
    if (reader->GetDisplaySize(&dw, &dh) && dw > 0 && dh > 0) {
        width = uint64_t(dw);
        height = uint64_t(dh);
    }
    // The height stays and the width follows, rounded down: 480 rows at 16:9 give 853.
    if (request.keepAspect)
        width = height * ax / ay;
    return {width, height};
}

// Zeroes the bytes after each row's pixels, so nothing else leaves the tool.
void ZeroRowPadding(const XpPixmapBase& pixmap, int64_t stride)
{
    const int64_t rowBytes = int64_t(pixmap.Width()) * 3;
    for (int y = 0; y < pixmap.Height(); ++y)
        std::memset(pixmap.Pixels() + y * stride + rowBytes, 0, size_t(stride - rowBytes));
}

} // namespace

XpString MovieThumbPluginFolder()
{
    return GetSuiteSharedFolder();
}

// Takes over both descriptors; the destructor closes them.
MovieThumbServer::MovieThumbServer(int input, int output, const XpString& pluginFolder)
    : m_input(input), m_output(output), m_plugins(std::make_unique<_XpMoviePluginManager_Win>(pluginFolder))
{
}

MovieThumbServer::~MovieThumbServer()
{
    // The reader came from the plug-in manager, so it is closed before the manager goes.
    CloseReader();
    m_plugins.reset();
    ::close(m_input);
    ::close(m_output);
}

// Returns true only for Q; an end of input, an unknown token or a failed write gives false.
bool MovieThumbServer::Run()
{
    for (;;) {
        MovieThumbToken token;
        if (!ReadPipeFully(m_input, token.bytes, kMovieThumbTokenSize))
            return false;
        switch (token.Letter()) {
        case u'O':
            if (!Open())
                return false;
            break;
        case u'P':
            if (!(m_reader ? SendProperties() : SendNoMovie()))
                return false;
            break;
        case u'L': {
            MovieThumbFrameRequest request;
            std::memset(&request, 0, sizeof request);
            // Read before the check for an open movie; otherwise these bytes would be taken for
            // the next token.
            if (!ReadPipeFully(m_input, &request, sizeof request))
                return false;
            // A failed preparation matters only to a strict request; otherwise the frame is tried
            // all the same.
            bool sent = false;
            if (!m_reader)
                sent = SendNoMovie();
            else if (!m_reader->PrepareFrames(kMoviePrepareForFrame, request.strict != 0) && request.strict)
                sent = SendToken('E');
            else
                sent = SendFrame(request);
            if (!sent)
                return false;
            break;
        }
        case u'C':
            CloseReader();
            break;
        case u'Q':
            return true;
        default:
            return false;
        }
    }
}

// Returns false only when the request itself is broken. A movie that cannot be opened still
// returns true, with the reason kept for SendNoMovie, and the previous movie is closed in either
// case.
bool MovieThumbServer::Open()
{
    CloseReader();
    MovieThumbOpenRecord record;
    if (!ReadPipeFully(m_input, &record, sizeof record))
        return false;
    // Compared as unsigned, so a length of -1 counts as 4294967295 and is refused before anything
    // is allocated.
    if (uint32_t(record.length) > uint32_t(kMovieThumbMaxPathUnits))
        return false;
    std::u16string units(size_t(record.length), u'\0');
    if (!ReadPipeFully(m_input, units.data(), record.length * 2))
        return false;
    const std::wstring wide = XpUtf16ToWide(units);
    const XpString path(wide.c_str());
    IMoviePropertyReader* reader = nullptr;
    m_lastOpenResult = m_plugins->GetPropertyReader(path, record.type, &reader);
    if (m_lastOpenResult == kMovieOpenOk)
        m_reader = reader;
    return true;
}

// Leaves m_lastOpenResult alone, so a busy movie is still reported as busy after a close. Calling
// it with no movie open does nothing.
void MovieThumbServer::CloseReader()
{
    if (m_reader)
        m_reader->Close();
    m_reader = nullptr;
}

bool MovieThumbServer::SendToken(char letter)
{
    const MovieThumbToken token = MovieThumbToken::Make(letter);
    return WritePipe(m_output, token.bytes, kMovieThumbTokenSize);
}

bool MovieThumbServer::SendNoMovie()
{
    const bool busy = m_lastOpenResult == kMovieOpenBusy || m_lastOpenResult == kMovieOpenBusyOther;
    return SendToken(busy ? 'B' : 'E');
}

bool MovieThumbServer::SendProperties()
{
    MovieThumbPropertyBlock block;
    // Clears the gaps between fields too, and gives items that fail the value 0.
    std::memset(&block, 0, sizeof block);
    block.SetStreamCount(m_reader->GetStreamCount());
    for (const MovieThumbPropertyItem& item : kMovieThumbPropertyItems) {
        // Scratch room of 8 bytes: a plug-in that writes more than the type's
        // width cannot touch the next item.
        uint64_t scratch[2] = {0, 0};
        const int status = m_reader->GetProperty(item.stream, item.id, item.type, scratch);
        block.SetStatus(item, status);
        if (status == 0)
            block.SetValue(item, scratch[0]);
    }
    return SendToken('P') && WritePipe(m_output, block.bytes, sizeof block.bytes);
}

// Everything that can fail is done before 'L' goes out, because after that token the client counts
// on a header and all the pixels. False means that a write failed.
bool MovieThumbServer::SendFrame(const MovieThumbFrameRequest& request)
{
    int w = 0, h = 0;
    if (!m_reader->GetFrameSize(&w, &h) || w <= 0 || h <= 0)
        return SendToken('E');
    // The plug-in fills bottom-up rows.
    XpPixmapBGR24 decoded;
    if (decoded.Create(w, h) != XP_OK || !m_reader->GetFrame(request.position, decoded.ByteSize(), decoded.Pixels()))
        return SendToken('E');
    // The frame header carries the ratio in signed 32-bit fields.
    uint32_t ax = 4, ay = 3;
    if (!m_reader->GetAspectRatio(&ax, &ay) || ax == 0 || ay == 0 || ax > INT32_MAX || ay > INT32_MAX)
        return SendToken('E');

    XpPixmapBGR24NoHandle frame;
    if (frame.Create(w, h) != XP_OK)
        return SendToken('E');
    const int64_t stride = MovieThumbStride(w);
    std::memset(frame.Pixels(), 0, frame.ByteSize());
    // Turns the rows over: with h = 2, row 0 goes to row 1 and row 1 to row 0. Both pixmaps are w
    // wide, so one stride serves for both.
    for (int i = 0; i < h; ++i)
        std::memcpy(frame.Pixels() + int64_t(h - 1 - i) * stride, decoded.Pixels() + int64_t(i) * stride,
                    size_t(w) * 3);
    decoded.Release();

    const TargetSize target = ComputeTargetSize(request, ax, ay, w, h, m_reader);
    // Has to come before the casts to int, which could turn a huge side into a small one.
    if (target.width > kMaxTargetSide || target.height > kMaxTargetSide)
        return SendToken('E');
    const int tw = int(target.width), th = int(target.height);
    if ((tw != w || th != h) && ResizePixmapBGR24(&frame, tw, th) != XP_OK)
        return SendToken('E');
    const int64_t sentStride = MovieThumbStride(frame.Width());
    const int64_t byteCount = sentStride * frame.Height();
    // The padding and the write below rely on this stride and byte count, so they must match the
    // pixmap's real layout. With sides of at most 8192 the count is at most 24576 * 8192 =
    // 201326592, which fits the header's 32-bit field.
    if (frame.IsEmpty() || frame.Stride() != sentStride || byteCount > int64_t(frame.ByteSize()))
        return SendToken('E');
    ZeroRowPadding(frame, sentStride);

    const MovieThumbFrameHeader header{frame.Width(), frame.Height(), int32_t(byteCount), int32_t(ax), int32_t(ay)};
    return SendToken('L') && WritePipe(m_output, &header, sizeof header) &&
           WritePipe(m_output, frame.Pixels(), unsigned(byteCount));
}
