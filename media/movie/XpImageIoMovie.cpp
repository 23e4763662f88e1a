/*
 * Gets frames, sizes and properties of movies from a separate tool process, talking to it over a
 * pair of pipes. XpImageIoMovie starts the tool on first need and keeps the connection for later
 * calls. The connection class writes an open, then one or more requests, reads the reply to each
 * and normally ends with a close. Replies carry no request number, so both sides must stay in step
 * and calls on one connection must not overlap. XP_E_THUMB_PROCESS means that this step is lost:
 * the reader then deletes the connection, and the next call starts a new tool.
 */
#include "media/movie/XpImageIoMovie.h"

#include <cstring>
#include <string>

#include "media/movie/MoviePluginAbi.h"
#include "media/pixmap/XpPixmap.h"
#include "media/types/XpFormatChecker.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/paths/XpPath.h"
#include "platform/text/XpUtf.h"

namespace {

// Upper limit for the destructor's wait after a quit request; a tool still running then is killed.
constexpr int kQuitWaitMs = 5000;

XpString DefaultToolPath()
{
    return JoinPath(GetProgramDirectory(), XpString(L"LMRMPThumb"));
}

std::u16string Utf16Path(const XpString& path)
{
    return XpWideToUtf16(path.View());
}

// A path that can travel in an open request and names a regular file: the
// tool would wait on a FIFO or a device until its time runs out.
bool IsSendablePath(const XpString& path)
{
    // The limit counts UTF-16 units, so a character outside the basic plane counts twice. 259
    // units pass and 260 do not.
    return Utf16Path(path).size() <= size_t(kMovieThumbMaxPathUnits) && IsRegularFile(path);
}

} // namespace

// Only the path is used here, so the type sent to the tool follows the extension and not the
// file's content.
int XpMovieTypeByExtension(const XpString& path)
{
    return int(XpFormatChecker::GetTypeByExtension(path));
}

// --- connection -----------------------------------------------------------

XpImageIoMovieInternal::XpImageIoMovieInternal(const XpString& toolPath, int replyTimeoutMs)
    : m_toolPath(toolPath), m_replyTimeoutMs(replyTimeoutMs)
{
}

// Asks the tool to quit and gives it a limited time to do so. After GiveUp or a failed start
// m_started is false and nothing is left to end.
XpImageIoMovieInternal::~XpImageIoMovieInternal()
{
    if (!m_started)
        return;
    // The wait makes sense only when the quit token was written; otherwise the code goes straight
    // on to the kill.
    if (SendToken('Q'))
        m_process.WaitForExit(kQuitWaitMs);
    // Ends the tool when it is still running, and reaps it either way.
    m_process.ClosePipes();
    m_process.Kill();
}

// Runs the tool in its extract mode with the path as first argument. The result is kept in
// m_started, which the request methods check before they write anything.
bool XpImageIoMovieInternal::Start(bool lowPriority)
{
    std::vector<XpString> arguments{m_toolPath, XpString(L"/extract")};
    if (lowPriority)
        arguments.emplace_back(L"/lowpri");
    m_started = m_process.Start(m_toolPath, arguments) == XP_OK;
    return m_started;
}

// Uses two pipe ends that are already open instead of starting a process: `requests` is written to
// and `replies` is read from.
void XpImageIoMovieInternal::StartOn(int requests, int replies)
{
    m_process.Adopt(requests, replies);
    m_started = true;
    m_outputEnded = false;
}

// Also true for a connection that never started or was given up, so the owner needs just this one
// test before reusing it.
bool XpImageIoMovieInternal::HasEnded() const
{
    return !m_started || m_outputEnded || m_process.HasEnded();
}

bool XpImageIoMovieInternal::Send(const void* bytes, unsigned count)
{
    return WritePipe(m_process.InputFd(), bytes, count);
}

bool XpImageIoMovieInternal::SendToken(char letter)
{
    const MovieThumbToken token = MovieThumbToken::Make(letter);
    return Send(token.bytes, kMovieThumbTokenSize);
}

// The record holds the length in units while the pipe carries two bytes for each: a path of 10
// units is sent as length 10 and 20 bytes, without terminator. No reply is read for an open; a
// failure shows up in the answer to the request that follows.
bool XpImageIoMovieInternal::SendOpen(const XpString& path, int type)
{
    const std::u16string units = Utf16Path(path);
    const MovieThumbOpenRecord record{type, int32_t(units.size())};
    return SendToken('O') && Send(&record, sizeof record) && Send(units.data(), unsigned(units.size() * 2));
}

bool XpImageIoMovieInternal::SendFrameRequest(int64_t position, int boxWidth, int boxHeight, bool keepAspect,
                                              bool strict)
{
    MovieThumbFrameRequest request;
    // The whole record is cleared first because its padding bytes are sent too and would otherwise
    // hold leftover stack memory.
    std::memset(&request, 0, sizeof request);
    request.position = position;
    request.boxWidth = boxWidth;
    request.boxHeight = boxHeight;
    request.keepAspect = keepAspect ? 1 : 0;
    request.strict = strict ? 1 : 0;
    return SendToken('L') && Send(&request, sizeof request);
}

// Reads exactly `count` bytes, for tokens as well as headers, property blocks and pixels; kToken
// means that all of them arrived. After a timeout the tool is already killed and the pipes are
// closed, so callers must return without sending anything more. kFailed only marks the output as
// ended, and HasEnded reports that to the reader at the next call.
XpImageIoMovieInternal::Reply XpImageIoMovieInternal::ReadReply(void* buffer, int count)
{
    bool timedOut = false;
    if (ReadPipeFully(m_process.OutputFd(), buffer, count, m_replyTimeoutMs, &timedOut))
        return Reply::kToken;
    if (timedOut) {
        GiveUp();
        return Reply::kTimedOut;
    }
    // The tool closed its output: it will not answer again.
    m_outputEnded = true;
    return Reply::kFailed;
}

// The letter is 0 for a failed read and for bytes that do not form a token. Callers therefore have
// to look at the reply as well to tell the two apart.
XpImageIoMovieInternal::Reply XpImageIoMovieInternal::ReadToken(char16_t* letter)
{
    MovieThumbToken token;
    const Reply reply = ReadReply(token.bytes, kMovieThumbTokenSize);
    *letter = reply == Reply::kToken ? token.Letter() : 0;
    return reply;
}

// A tool that does not answer in time is ended at once, without "<Q>".
void XpImageIoMovieInternal::GiveUp()
{
    // Killing comes first so that a late answer cannot be taken for the reply to a later request.
    // Clearing m_started keeps the destructor from sending a quit over closed pipes.
    m_process.Kill();
    m_process.ClosePipes();
    m_outputEnded = true;
    m_started = false;
}

// Sends open and property request together, then reads one token and, for 'P', the 168-byte block.
// Busy and error replies both become XP_E_UNSUPPORTED and leave the connection usable. The block
// in `out` is meaningful only with XP_OK, since a read that breaks off may have filled part of it.
XpResult XpImageIoMovieInternal::RequestProperties(const XpString& path, MovieThumbPropertyBlock* out)
{
    if (!m_started || !IsSendablePath(path))
        return XP_E_UNSUPPORTED;
    if (!SendOpen(path, XpMovieTypeByExtension(path)) || !SendToken('P'))
        return XP_E_THUMB_PROCESS;
    std::memset(out->bytes, 0, sizeof out->bytes);
    char16_t letter = 0;
    XpResult result = XP_E_UNSUPPORTED;
    switch (ReadToken(&letter)) {
    case Reply::kTimedOut:
        return XP_E_THUMB_PROCESS;
    case Reply::kFailed:
        result = XP_E_UNSUPPORTED;
        break;
    case Reply::kToken:
        if (letter == u'P') {
            const Reply block = ReadReply(out->bytes, sizeof out->bytes);
            if (block == Reply::kTimedOut)
                return XP_E_THUMB_PROCESS;
            result = block == Reply::kToken ? XP_OK : XP_E_UNSUPPORTED;
        } else if (letter == u'B' || letter == u'E') {
            result = XP_E_UNSUPPORTED;
        } else {
            // An unknown letter means that the position in the reply stream is lost, so the result
            // makes the reader drop the connection.
            result = XP_E_THUMB_PROCESS;
        }
        break;
    }
    // The close is sent after error replies too, because the open came before them. Its own result
    // is ignored: the answer is already known, and a dead tool is noticed at the next call.
    SendToken('C');
    return result;
}

XpResult XpImageIoMovieInternal::GetMovieSize(XpAbstractFile* stream, XpSize* out)
{
    MovieThumbPropertyBlock block;
    const XpResult result = RequestProperties(stream->GetPath(), &block);
    if (result != XP_OK)
        return result;
    // Both ids must be in the item table, because Find gives null for others and the results are
    // used unchecked.
    const MovieThumbPropertyItem* width = MovieThumbPropertyBlock::Find(0, kMoviePropertyVideoWidth);
    const MovieThumbPropertyItem* height = MovieThumbPropertyBlock::Find(0, kMoviePropertyVideoHeight);
    // The tool's values are 32 bits without sign; a size needs both in 1..INT32_MAX.
    const uint64_t w = block.Value(*width), h = block.Value(*height);
    // A status other than 0 means that the tool has no such value. The comparison is done in 64
    // bits, so 4294967295 is refused here instead of turning into a width of -1.
    if (block.Status(*width) != 0 || block.Status(*height) != 0 || w == 0 || h == 0 || w > INT32_MAX ||
        h > INT32_MAX)
        return XP_E_UNSUPPORTED;
    out->width = int(w);
    out->height = int(h);
    return XP_OK;
}

// Turns the fixed block into a property set. An empty pointer means failure, with the reason in
// m_lastError.
XpSharedPtr<XpMovieProperties> XpImageIoMovieInternal::GetMovieProperties(const XpString& path)
{
    MovieThumbPropertyBlock block;
    m_lastError = RequestProperties(path, &block);
    if (m_lastError != XP_OK)
        return XpSharedPtr<XpMovieProperties>();
    auto properties = XpMakeShared<XpMovieProperties>();
    properties->SetStreamCount(block.StreamCount());
    // Copies one stream's items and skips those with a nonzero status, so a missing property stays
    // absent and does not appear as 0.
    const auto addItems = [&](int stream) {
        for (const MovieThumbPropertyItem& item : kMovieThumbPropertyItems) {
            if (item.stream != stream || block.Status(item) != 0)
                continue;
            const uint64_t value = block.Value(item);
            // Value returns the four bytes without sign extension, so the casts restore the sign:
            // bytes FF FF FF FF arrive as 4294967295 and are stored as -1.
            if (item.type == kMovieValueInt32)
                properties->SetInt32(stream, item.id, int32_t(uint32_t(value)));
            else if (item.type == kMovieValueUInt32)
                properties->SetUInt32(stream, item.id, uint32_t(value));
            else
                properties->SetUInt64(stream, item.id, value);
        }
    };
    properties->SetInt32(kMovieStreamContainer, kMoviePropertyStreamKind, 1);
    addItems(kMovieStreamContainer);
    properties->SetInt32(kMovieStreamVideo, kMoviePropertyStreamKind, 2);
    addItems(kMovieStreamVideo);
    // Audio is added only from a stream count of 2 upwards; with 1 the result has container and
    // video entries alone.
    if (block.StreamCount() > 1) {
        properties->SetInt32(kMovieStreamAudio, kMoviePropertyStreamKind, 3);
        addItems(kMovieStreamAudio);
    }
    return properties;
}

// Reads header and pixels after the caller has taken the 'L' token. The caller owns the returned
// pixmap. On null, `broken` means that the data cannot be followed any further and `timedOut` that
// the tool was killed; with neither set, the tool closed its output. The aspect values are stored
// before the header is checked, so they count only when a pixmap is returned.
XpImagePixmap* XpImageIoMovieInternal::ReadFrame(int boxWidth, int boxHeight, int* aspectOut, bool* broken,
                                                 bool* timedOut)
{
    MovieThumbFrameHeader header;
    std::memset(&header, 0, sizeof header);
    const Reply reply = ReadReply(&header, sizeof header);
    if (reply != Reply::kToken) {
        *timedOut = reply == Reply::kTimedOut;
        return nullptr;
    }
    if (aspectOut) {
        aspectOut[0] = header.aspectX;
        aspectOut[1] = header.aspectY;
    }
    // The header comes from a process that runs plug-ins on untrusted movies:
    // its size must be a picture the system may allocate, fit the box that
    // was asked for, and match the byte count.
    const int64_t w = header.width, h = header.height;
    const bool hasBox = boxWidth != 0 || boxHeight != 0;
    // Only 0 x 0 means no box; if one side is set, both limits apply. The byte count must equal
    // the padded rows exactly: a 5 x 10 frame has 15 bytes of pixels per row, a stride of 16 and
    // so 160 bytes.
    if (!XpIsPixmapSizeAllowed(w, h) || (hasBox && (w > boxWidth || h > boxHeight)) ||
        int64_t(header.byteCount) != MovieThumbStride(w) * h) {
        *broken = true;
        return nullptr;
    }
    auto* pixmap = new (std::nothrow) XpImagePixmap;
    // The pixels are read straight into the pixmap's memory, so its size must equal the announced
    // count; a smaller buffer would be overrun.
    if (pixmap == nullptr || pixmap->Create(int(w), int(h)) != XP_OK ||
        int64_t(pixmap->ByteSize()) != int64_t(header.byteCount)) {
        delete pixmap;
        *broken = true; // the pixels stay unread: the stream is out of step
        return nullptr;
    }
    const Reply pixels = ReadReply(pixmap->Pixels(), header.byteCount);
    if (pixels != Reply::kToken) {
        *timedOut = pixels == Reply::kTimedOut;
        delete pixmap;
        return nullptr;
    }
    return pixmap;
}

// Opens the file, asks for one frame and closes it again. The caller owns the pixmap, and
// m_lastError tells the reason for a null. Paths that lose step or time out return early without a
// close, since the reader then discards the connection.
XpImagePixmap* XpImageIoMovieInternal::RequestFrame(const XpString& path, int type, int64_t position, int boxWidth,
                                                    int boxHeight, bool keepAspect, int* aspectOut, bool strict)
{
    m_lastError = XP_OK;
    if (!m_started || !IsSendablePath(path)) {
        m_lastError = XP_E_UNSUPPORTED;
        return nullptr;
    }
    if (!SendOpen(path, type) || !SendFrameRequest(position, boxWidth, boxHeight, keepAspect, strict)) {
        m_lastError = XP_E_THUMB_PROCESS;
        return nullptr;
    }
    char16_t letter = 0;
    const Reply reply = ReadToken(&letter);
    if (reply == Reply::kTimedOut) {
        m_lastError = XP_E_THUMB_PROCESS;
        return nullptr;
    }
    XpImagePixmap* pixmap = nullptr;
    // A tool that closed its output is reported like a file it cannot read. The dead connection is
    // then replaced through HasEnded at the next call, not through the error code.
    if (reply == Reply::kFailed || letter == u'E') {
        m_lastError = XP_E_UNSUPPORTED;
    } else if (letter == u'B') {
        // Busy gets its own error here, so callers can tell it from a file that is not supported.
        m_lastError = XP_E_BAD_FORMAT;
    } else if (letter == u'L') {
        bool broken = false, timedOut = false;
        pixmap = ReadFrame(boxWidth, boxHeight, aspectOut, &broken, &timedOut);
        if (broken || timedOut) {
            m_lastError = XP_E_THUMB_PROCESS;
            return nullptr;
        }
        if (pixmap == nullptr)
            m_lastError = XP_E_UNSUPPORTED;
    } else {
        m_lastError = XP_E_THUMB_PROCESS;
        return nullptr;
    }
    SendToken('C');
    return pixmap;
}

// Opens the file once, asks for the frames one after the other and closes once, which spares an
// open for each position. Frames read before a failure or cancellation stay in `frames`, so the
// result code must be checked as well as the list.
XpResult XpImageIoMovieInternal::RequestFrames(const XpString& path, int type, int boxWidth, int boxHeight,
                                               const std::vector<int64_t>* positions,
                                               std::vector<XpSharedPtr<XpImagePixmap>>* frames,
                                               IXpMovieFramesProgress* progress)
{
    if (!m_started)
        return XP_E_UNSUPPORTED;
    if (!IsSendablePath(path))
        return XP_E_BAD_PARAMETER;
    if (!SendOpen(path, type))
        return XP_E_THUMB_PROCESS;
    XpResult result = XP_OK;
    // With null or empty `positions` the file is just opened and closed, and the result is XP_OK.
    const int count = positions ? int(positions->size()) : 0;
    // The index runs from 1 because it is also the number reported to `progress`; the position is
    // taken at index - 1.
    for (int index = 1; index <= count; ++index) {
        if (!SendFrameRequest((*positions)[size_t(index - 1)], boxWidth, boxHeight, true, false)) {
            result = XP_E_THUMB_PROCESS;
            break;
        }
        char16_t letter = 0;
        const Reply reply = ReadToken(&letter);
        if (reply == Reply::kTimedOut) {
            // Returns at once, because the tool has been killed and a close would have no
            // receiver.
            return XP_E_THUMB_PROCESS;
        }
        // Stays empty when the tool answers busy or error or ends its output, so that `frames`
        // keeps one entry per position. Positions 0, 1000, 2000 with an error for the second give
        // picture, empty, picture.
        XpSharedPtr<XpImagePixmap> entry;
        if (reply == Reply::kToken && letter == u'L') {
            bool broken = false, timedOut = false;
            XpImagePixmap* pixmap = ReadFrame(boxWidth, boxHeight, nullptr, &broken, &timedOut);
            if (timedOut)
                return XP_E_THUMB_PROCESS;
            if (broken) {
                result = XP_E_THUMB_PROCESS;
                break;
            }
            // The shared pointer takes over the raw pixmap, which the list and the progress
            // receiver can then both hold.
            entry = XpSharedPtr<XpImagePixmap>(pixmap);
        } else if (reply == Reply::kToken && letter != u'B' && letter != u'E') {
            result = XP_E_THUMB_PROCESS;
            break;
        }
        if (frames)
            frames->push_back(entry);
        // The frame is already in the list when progress is called, so a cancelled run includes
        // the frame at which it stopped. Any answer other than 0 cancels.
        if (progress && progress->OnFrame(index, count, entry) != 0) {
            result = XP_E_PROGRESS_CANCELLED;
            break;
        }
    }
    // A cancelled run closes the file as well, which leaves the connection ready for the next
    // request.
    SendToken('C');
    return result;
}

// --- reader ---------------------------------------------------------------

XpImageIoMovie::XpImageIoMovie(bool lowPriority) : XpImageIoMovie(lowPriority, DefaultToolPath()) {}

// Only stores the settings; the tool is started by the first call that needs it.
XpImageIoMovie::XpImageIoMovie(bool lowPriority, const XpString& toolPath, int replyTimeoutMs)
    : m_lowPriority(lowPriority), m_toolPath(toolPath), m_replyTimeoutMs(replyTimeoutMs)
{
}

XpImageIoMovie::~XpImageIoMovie()
{
    DeleteHelper();
}

// Replaces a connection whose tool has ended, reuses a live one and otherwise starts a new tool.
// Callers must run it before each use of m_connection, which can be null after an earlier error.
bool XpImageIoMovie::EnsureHelper()
{
    if (m_connection && m_connection->HasEnded())
        DeleteHelper();
    if (m_connection)
        return true;
    if (m_startFailed)
        return false; // a tool that could not be started is not tried again
    m_connection = new XpImageIoMovieInternal(m_toolPath, m_replyTimeoutMs);
    if (!m_connection->Start(m_lowPriority)) {
        DeleteHelper();
        // Set only when the start itself fails. A tool that started and ended later is started
        // again at the next call.
        m_startFailed = true;
        return false;
    }
    return true;
}

void XpImageIoMovie::DeleteHelper()
{
    // The connection's destructor may wait up to kQuitWaitMs for a tool that is still running. The
    // pointer is cleared so that a second call does nothing and EnsureHelper sees that a new tool
    // is needed.
    delete m_connection;
    m_connection = nullptr;
}

// Other errors concern the file alone, so the running tool is kept for the next request.
void XpImageIoMovie::DropBrokenConnection(XpResult result)
{
    if (result == XP_E_THUMB_PROCESS)
        DeleteHelper();
}

// Takes only the path from the stream, as the tool opens the file itself. The result is the frame
// at position 0 without a size limit.
XpImagePixmap* XpImageIoMovie::ReadImage(XpAbstractFile* stream, int64_t, int, IXpImageIoProgress*, bool, bool)
{
    const XpString path = stream->GetPath();
    return ReadFrame(path, XpMovieTypeByExtension(path), 0, XpSize(0, 0), true, nullptr);
}

// Like ReadImage, but the tool must keep the frame within the given box and preserve its aspect; a
// larger frame is refused in the connection's ReadFrame.
XpImagePixmap* XpImageIoMovie::ReadImageFit(XpAbstractFile* stream, int64_t, int maxWidth, int maxHeight,
                                            IXpImageIoProgress*, bool, bool)
{
    const XpString path = stream->GetPath();
    return ReadFrame(path, XpMovieTypeByExtension(path), 0, XpSize(maxWidth, maxHeight), true, nullptr);
}

XpImagePixmap* XpImageIoMovie::ReadThumbnail(XpAbstractFile*, int64_t)
{
    SetLastError(XP_E_UNSUPPORTED);
    return nullptr;
}

// XP_E_CODEC means that no tool could be started. `size` is written only when the result is XP_OK.
XpResult XpImageIoMovie::QueryImageSize(XpAbstractFile* stream, int64_t, XpSize* size, bool)
{
    if (!EnsureHelper())
        return XP_E_CODEC;
    const XpResult result = m_connection->GetMovieSize(stream, size);
    DropBrokenConnection(result);
    return result;
}

// Shared path of the single-frame methods, which differ only in `strict`. The caller owns the
// returned pixmap.
XpImagePixmap* XpImageIoMovie::ReadOneFrame(const XpString& path, int type, int64_t position, XpSize box,
                                            bool keepAspect, int* aspectOut, bool strict)
{
    if (!EnsureHelper()) {
        SetLastError(XP_E_CODEC);
        return nullptr;
    }
    XpImagePixmap* pixmap =
        m_connection->RequestFrame(path, type, position, box.width, box.height, keepAspect, aspectOut, strict);
    // The error has to be copied before DropBrokenConnection, which may delete the connection that
    // holds it.
    const int error = m_connection->GetLastError();
    SetLastError(error);
    DropBrokenConnection(error);
    return pixmap;
}

XpImagePixmap* XpImageIoMovie::ReadFrame(const XpString& path, int type, int64_t position, XpSize box,
                                         bool keepAspect, int* aspectOut)
{
    return ReadOneFrame(path, type, position, box, keepAspect, aspectOut, false);
}

XpImagePixmap* XpImageIoMovie::ReadFrameStrict(const XpString& path, int type, int64_t position, XpSize box,
                                               bool keepAspect, int* aspectOut)
{
    return ReadOneFrame(path, type, position, box, keepAspect, aspectOut, true);
}

// The outcome is given only by the return value; unlike the single-frame methods, this one does
// not set the last error.
XpResult XpImageIoMovie::ReadFrames(const XpString& path, int type, XpSize box, const std::vector<int64_t>* positions,
                                    std::vector<XpSharedPtr<XpImagePixmap>>* frames, IXpMovieFramesProgress* progress)
{
    if (!EnsureHelper())
        return XP_E_CODEC;
    const XpResult result =
        m_connection->RequestFrames(path, type, box.width, box.height, positions, frames, progress);
    DropBrokenConnection(result);
    return result;
}

XpSharedPtr<XpMovieProperties> XpImageIoMovie::GetMovieProperties(const XpString& path)
{
    if (!EnsureHelper())
        return XpSharedPtr<XpMovieProperties>();
    // The properties are a separate object built from the block, so they remain valid when the
    // connection is dropped below.
    XpSharedPtr<XpMovieProperties> properties = m_connection->GetMovieProperties(path);
    const int error = m_connection->GetLastError();
    SetLastError(error);
    DropBrokenConnection(error);
    return properties;
}
