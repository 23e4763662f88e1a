#pragma once
// The image reader of movies.  It decodes nothing itself: it starts the
// thumbnail tool LMRMPThumb beside the running program and asks it over
// pipes for a movie's properties or a scaled frame.  Each reader keeps its
// own tool for its lifetime.
#include <cstdint>
#include <vector>

#include "media/imageio/XpImageIo.h"
#include "media/movie/MovieThumbPipeProtocol.h"
#include "media/movie/XpMovieProperties.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/process/XpPipeProcess.h"

class IXpMovieFramesProgress
{
public:
    // 1-based index, frame count and the frame (empty when it was not read);
    // non-zero cancels (0x8607).
    virtual int OnFrame(int index, int count, XpSharedPtr<XpImagePixmap> frame) = 0;

protected:
    ~IXpMovieFramesProgress() = default;
};

// How long the reader waits for any part of a reply before it gives the tool
// up: a plug-in that hangs on a file must not hang the importer.
constexpr int kMovieReplyTimeoutMs = 30000;

// One connection to one tool process.
class XpImageIoMovieInternal
{
public:
    XpImageIoMovieInternal(const XpString& toolPath, int replyTimeoutMs);
    // Asks the tool to quit and gives it 5000 ms before ending it.
    virtual ~XpImageIoMovieInternal();
    XpImageIoMovieInternal(const XpImageIoMovieInternal&) = delete;
    XpImageIoMovieInternal& operator=(const XpImageIoMovieInternal&) = delete;

    bool Start(bool lowPriority);
    // Speaks to a peer on descriptors the caller opened instead of a started
    // tool (the replies can then be any bytes); takes them over.
    void StartOn(int requests, int replies);
    [[nodiscard]] XpResult RequestProperties(const XpString& path, MovieThumbPropertyBlock* out);
    [[nodiscard]] XpResult GetMovieSize(XpAbstractFile* stream, XpSize* out);
    XpSharedPtr<XpMovieProperties> GetMovieProperties(const XpString& path);
    XpImagePixmap* RequestFrame(const XpString& path, int type, int64_t position, int boxWidth, int boxHeight,
                                bool keepAspect, int* aspectOut, bool strict);
    [[nodiscard]] XpResult RequestFrames(const XpString& path, int type, int boxWidth, int boxHeight,
                                         const std::vector<int64_t>* positions, std::vector<XpSharedPtr<XpImagePixmap>>* frames,
                                         IXpMovieFramesProgress* progress);

    // The tool has ended, or its output reached its end.
    bool HasEnded() const;
    int GetLastError() const { return m_lastError; }
    int GetPid() const { return m_process.Pid(); }

private:
    enum class Reply { kToken,
                       kFailed,
                       kTimedOut };

    bool Send(const void* bytes, unsigned count);
    bool SendToken(char letter);
    bool SendOpen(const XpString& path, int type);
    bool SendFrameRequest(int64_t position, int boxWidth, int boxHeight, bool keepAspect, bool strict);
    Reply ReadReply(void* buffer, int count);
    Reply ReadToken(char16_t* letter);
    // Reads a frame header and its pixels; null with *broken set when the
    // header does not fit the rules.
    XpImagePixmap* ReadFrame(int boxWidth, int boxHeight, int* aspectOut, bool* broken, bool* timedOut);
    void GiveUp();

    XpPipeProcess m_process;
    XpString m_toolPath;
    int m_replyTimeoutMs;
    bool m_started = false;
    bool m_outputEnded = false;
    int m_lastError = 0;
};

class XpImageIoMovie : public XpImageIo
{
public:
    explicit XpImageIoMovie(bool lowPriority);
    // With the tool at `toolPath` and another reply limit, for tests.
    XpImageIoMovie(bool lowPriority, const XpString& toolPath, int replyTimeoutMs = kMovieReplyTimeoutMs);
    ~XpImageIoMovie() override;

    using XpImageIo::ReadImage;
    using XpImageIo::ReadImageFit;
    using XpImageIo::ReadThumbnail;

    XpImagePixmap* ReadImage(XpAbstractFile* stream, int64_t offset, int scale, IXpImageIoProgress* progress,
                             bool convertToSrgb, bool applyOrientation) override;
    XpImagePixmap* ReadImageFit(XpAbstractFile* stream, int64_t offset, int maxWidth, int maxHeight,
                                IXpImageIoProgress* progress, bool convertToSrgb, bool applyOrientation) override;
    XpImagePixmap* ReadThumbnail(XpAbstractFile* stream, int64_t offset) override;
    [[nodiscard]] XpResult QueryImageSize(XpAbstractFile* stream, int64_t offset, XpSize* size, bool raw) override;

    virtual XpImagePixmap* ReadFrame(const XpString& path, int type, int64_t position, XpSize box, bool keepAspect,
                                     int* aspectOut);
    virtual XpImagePixmap* ReadFrameStrict(const XpString& path, int type, int64_t position, XpSize box,
                                           bool keepAspect, int* aspectOut);
    [[nodiscard]] virtual XpResult ReadFrames(const XpString& path, int type, XpSize box, const std::vector<int64_t>* positions,
                                              std::vector<XpSharedPtr<XpImagePixmap>>* frames, IXpMovieFramesProgress* progress);
    virtual XpSharedPtr<XpMovieProperties> GetMovieProperties(const XpString& path);

    bool EnsureHelper();
    void DeleteHelper();
    // The running tool's process id, or -1.
    int GetHelperPid() const { return m_connection ? m_connection->GetPid() : -1; }

private:
    XpImagePixmap* ReadOneFrame(const XpString& path, int type, int64_t position, XpSize box, bool keepAspect,
                                int* aspectOut, bool strict);
    void DropBrokenConnection(XpResult result);

    XpImageIoMovieInternal* m_connection = nullptr;
    bool m_lowPriority;
    bool m_startFailed = false;
    XpString m_toolPath;
    int m_replyTimeoutMs;
};

// The media type code of a file by its extension, for the open request.
int XpMovieTypeByExtension(const XpString& path);
