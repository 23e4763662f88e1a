// MPFFmpeg.so: the movie plug-in over FFmpeg's libraries.  It reads the movies
// cameras write (MP4/MOV, AVI with Motion JPEG or DV, MPEG program and
// transport streams) and animated GIFs: their properties and single frames.
// Positions of GetFrame are microseconds from the start of the movie.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "media/movie/MoviePluginAbi.h"

namespace {

// The tool's standard error is the importer's: FFmpeg stays silent.
void SilenceLogging()
{
    // FFmpeg's log level is one setting for the whole process, so setting it once serves every
    // reader; call_once also covers readers created on several threads at the same time.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Frames above this many pixels are refused rather than allocated.
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Packets read for one frame before giving up on a broken stream.
constexpr int kMaxPacketsPerFrame = 20000;

// Saturates instead of wrapping: -5 becomes 0 and 5,000,000,000 becomes 4,294,967,295. GetProperty
// needs this because FFmpeg keeps values such as the bit rate in 64 bits.
uint32_t ClampToUInt32(int64_t value)
{
    return value <= 0 ? 0 : value > int64_t(UINT32_MAX) ? UINT32_MAX
                                                        : uint32_t(value);
}

// Holds at most one open movie. A successful Open leaves m_format, m_video and m_decoder all set;
// a failed Open or Close leaves them all null, so the other methods test just one of them to learn
// whether a movie is open.
class FfmpegReader final : public IMoviePropertyReader
{
public:
    FfmpegReader() { SilenceLogging(); }

    // Ends the object's life, so it must have come from new, as in CreatePropertyReaderInstance.
    // The class has no destructor that frees the FFmpeg objects; the call to Close does that and
    // has to come before the delete.
    void Release() override
    {
        Close();
        delete this;
    }

    int Open(const char* path) override
    {
        // Lets one reader open several movies in turn: whatever the previous Open left behind is
        // freed first.
        Close();
        if (path == nullptr || avformat_open_input(&m_format, path, nullptr, nullptr) != 0)
            return kMovieOpenDeclined;
        // OpenVideoDecoder may stop halfway with some objects allocated. Close accepts any mix of
        // set and null pointers, so this one call cleans up after every such failure.
        if (avformat_find_stream_info(m_format, nullptr) < 0 || !OpenVideoDecoder()) {
            Close();
            return kMovieOpenDeclined;
        }
        // Sound is optional: a negative index only leaves m_audio null, while a movie without a
        // decodable video stream has already been declined above.
        const int audio = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        m_audio = audio >= 0 ? m_format->streams[audio] : nullptr;
        return kMovieOpenOk;
    }

    bool PrepareFrames(int, bool) override { return m_decoder != nullptr; }

    bool GetFrame(int64_t position, uint32_t bufferSize, void* buffer) override
    {
        int width = 0, height = 0;
        if (!GetFrameSize(&width, &height) || buffer == nullptr)
            return false;
        // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) & ~3
        // gives 16. The size is checked in 64 bits and before decoding, so a short buffer costs no
        // decoding work and is never written to.
        const uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
        if (stride * uint64_t(height) > bufferSize)
            return false;
        if (!DecodeFrameAt(position))
            return false;
        return ConvertFrame(static_cast<uint8_t*>(buffer), stride, width, height);
    }

    bool GetAspectRatio(uint32_t* x, uint32_t* y) override
    {
        int width = 0, height = 0;
        if (!x || !y || !GetFrameSize(&width, &height))
            return false;
        // Multiplies the frame's shape by the shape of one pixel and reduces the fraction. A
        // 720x576 frame with 16:15 pixels gives 11520:8640, which becomes 4:3.
        const AVRational sar = SampleAspect();
        int num = 0, den = 0;
        av_reduce(&num, &den, int64_t(width) * sar.num, int64_t(height) * sar.den, INT_MAX);
        if (num <= 0 || den <= 0)
            return false;
        *x = uint32_t(num);
        *y = uint32_t(den);
        return true;
    }

    bool GetDisplaySize(int* width, int* height) override
    {
        int w = 0, h = 0;
        if (!width || !height || !GetFrameSize(&w, &h))
            return false;
        const AVRational sar = SampleAspect();
        // Only the width is stretched; the height stays that of the frame. Adding half the divisor
        // rounds to the nearest pixel: 720 wide with 10:11 pixels is (7200 + 5) / 11 = 655, where
        // plain division would give 654.
        const int64_t displayWidth = (int64_t(w) * sar.num + sar.den / 2) / sar.den;
        if (displayWidth <= 0 || displayWidth > INT_MAX)
            return false;
        *width = int(displayWidth);
        *height = h;
        return true;
    }

    // Gives the size from the stream's parameters, without decoding. It fails when no movie is
    // open, when a side is not positive or when the area exceeds kMaxPixels. The product is taken
    // in 64 bits because two large ints could overflow before the comparison.
    bool GetFrameSize(int* width, int* height) override
    {
        if (!width || !height || m_video == nullptr)
            return false;
        const int w = m_video->codecpar->width;
        const int h = m_video->codecpar->height;
        if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPixels)
            return false;
        *width = w;
        *height = h;
        return true;
    }

    // Counts only the chosen video and audio streams, whatever else the container holds. They are
    // the streams that Lookup numbers 0 and 1.
    int GetStreamCount() override { return (m_video ? 1 : 0) + (m_audio ? 1 : 0); }

    // Returns 0 on success and 1 on failure, leaving value untouched when it fails. The caller's
    // type must be exactly the one Lookup reports for the property, since it decides how many
    // bytes are written: 8 for UInt64, otherwise 4.
    int GetProperty(int stream, int id, int type, void* value) override
    {
        // Lookup reads m_format for stream -1 without a check of its own, so a closed reader has
        // to be turned away here.
        if (value == nullptr || m_format == nullptr)
            return 1;
        int64_t number = 0;
        int expectedType = 0;
        if (!Lookup(stream, id, &number, &expectedType) || expectedType != type)
            return 1;
        if (type == kMovieValueUInt64) {
            const uint64_t v = uint64_t(number);
            std::memcpy(value, &v, sizeof v);
        } else if (type == kMovieValueUInt32) {
            const uint32_t v = ClampToUInt32(number);
            std::memcpy(value, &v, sizeof v);
        } else {
            const int32_t v = int32_t(number);
            std::memcpy(value, &v, sizeof v);
        }
        return 0;
    }

    void Close() override
    {
        // sws_freeContext takes the pointer by value and cannot clear it, hence the assignment
        // that follows. The other free calls take its address and null it themselves, which makes
        // a second Close harmless.
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        av_frame_free(&m_frame);
        av_frame_free(&m_bgr);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
        // The streams belong to m_format and went with it, so these pointers are only cleared, not
        // freed.
        m_video = nullptr;
        m_audio = nullptr;
        m_readAny = false;
    }

private:
    // Picks the best video stream that has a decoder and allocates what GetFrame needs. On failure
    // it leaves its partial work for Open to release.
    bool OpenVideoDecoder()
    {
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index < 0 || codec == nullptr)
            return false;
        m_video = m_format->streams[index];
        m_decoder = avcodec_alloc_context3(codec);
        m_frame = av_frame_alloc();
        m_bgr = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_decoder || !m_frame || !m_bgr || !m_packet)
            return false;
        if (avcodec_parameters_to_context(m_decoder, m_video->codecpar) < 0)
            return false;
        m_decoder->thread_count = 1;
        int width = 0, height = 0;
        // Asking for the frame size here makes Open decline a movie whose dimensions are missing
        // or too large, before any frame is requested.
        return avcodec_open2(m_decoder, codec, nullptr) == 0 && GetFrameSize(&width, &height);
    }

    AVRational SampleAspect() const
    {
        AVRational sar = av_guess_sample_aspect_ratio(m_format, m_video, nullptr);
        if (sar.num <= 0 || sar.den <= 0)
            sar = AVRational{1, 1}; // square pixels when the stream says nothing
        return sar;
    }

    // Seeks (when needed) and decodes the first frame at or after `position`.
    bool DecodeFrameAt(int64_t position)
    {
        int64_t target = AV_NOPTS_VALUE;
        // Converts microseconds to the stream's own time units and adds the stream's start. With a
        // time base of 1/90000 and a start of 3000, position 1,000,000 becomes 90000 + 3000 =
        // 93000. For position 0 or less, target stays AV_NOPTS_VALUE and the first decoded frame
        // is accepted.
        if (position > 0) {
            const int64_t start = m_video->start_time != AV_NOPTS_VALUE ? m_video->start_time : 0;
            const int64_t offset = av_rescale_q(position, AVRational{1, 1000000}, m_video->time_base);
            // A file's start time is untrusted: a sum past 64 bits asks for the last frame.
            if (__builtin_add_overflow(start, offset, &target))
                target = offset > 0 ? INT64_MAX : INT64_MIN + 1;
        }
        // The very first request for the start of the movie needs no seek, as nothing has been
        // read yet. Any later request must seek, even for position 0, because the previous call
        // moved the read position.
        if (m_readAny || position > 0) {
            const int64_t seekTo = target != AV_NOPTS_VALUE                ? target
                                   : m_video->start_time != AV_NOPTS_VALUE ? m_video->start_time
                                                                           : 0;
            if (av_seek_frame(m_format, m_video->index, seekTo, AVSEEK_FLAG_BACKWARD) < 0)
                av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
            // Drops frames still held from before the seek, and also takes the decoder out of the
            // drained state in which an earlier call may have left it.
            avcodec_flush_buffers(m_decoder);
        }
        m_readAny = true;
        bool draining = false;
        for (int packets = 0; packets < kMaxPacketsPerFrame; ++packets) {
            const int received = avcodec_receive_frame(m_decoder, m_frame);
            if (received == 0) {
                // A backward seek lands on a key frame at or before the target, so the frames in
                // between are decoded and passed over. A frame without a timestamp cannot be
                // compared and is accepted as it is.
                if (target == AV_NOPTS_VALUE || m_frame->best_effort_timestamp == AV_NOPTS_VALUE ||
                    m_frame->best_effort_timestamp >= target)
                    return true;
                continue;
            }
            if (received == AVERROR_EOF || (received != AVERROR(EAGAIN)))
                return false;
            if (draining)
                return false;
            if (!SendNextPacket(&draining))
                return false;
        }
        return false;
    }

    // Feeds the decoder one packet of the video stream, skipping those of other streams. When
    // reading ends, for whatever reason, it sends a null packet, which makes the decoder hand out
    // the frames it still holds, and sets *draining so that the caller reads no further.
    bool SendNextPacket(bool* draining)
    {
        for (;;) {
            const int read = av_read_frame(m_format, m_packet);
            if (read < 0) {
                *draining = true;
                return avcodec_send_packet(m_decoder, nullptr) == 0;
            }
            const bool ours = m_packet->stream_index == m_video->index;
            const int sent = ours ? avcodec_send_packet(m_decoder, m_packet) : 0;
            av_packet_unref(m_packet);
            // A packet the decoder rejects as invalid data is passed over, so one damaged packet
            // does not end the search for a frame.
            if (ours)
                return sent == 0 || sent == AVERROR_INVALIDDATA;
        }
    }

    // Converts the decoded frame to B, G, R and stores it bottom-up.
    bool ConvertFrame(uint8_t* buffer, uint64_t stride, int width, int height)
    {
        // GetFrame sized the buffer from the stream's parameters. A decoded frame of another size
        // would not match that layout and is refused.
        if (m_frame->width != width || m_frame->height != height)
            return false;
        // Reuses the scaler while size and pixel format stay the same; otherwise the old one is
        // freed and a new one returned, so the result must replace m_scaler.
        m_scaler = sws_getCachedContext(m_scaler, width, height, AVPixelFormat(m_frame->format), width, height,
                                        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (m_scaler == nullptr)
            return false;
        // A new frame has width 0, so the first conversion allocates the picture and later ones of
        // the same size reuse it.
        if (m_bgr->width != width || m_bgr->height != height) {
            av_frame_unref(m_bgr);
            m_bgr->format = AV_PIX_FMT_BGR24;
            m_bgr->width = width;
            m_bgr->height = height;
            if (av_frame_get_buffer(m_bgr, 32) < 0)
                return false;
        }
        if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, height, m_bgr->data, m_bgr->linesize) != height)
            return false;
        const size_t rowBytes = size_t(width) * 3;
        // Copies row by row because the two pictures differ in row length and direction. With a
        // height of 3, source row 0 goes to buffer row 2. The padding is zeroed so that no old
        // buffer contents remain in it.
        for (int y = 0; y < height; ++y) {
            uint8_t* row = buffer + uint64_t(height - 1 - y) * stride;
            std::memcpy(row, m_bgr->data[0] + int64_t(y) * m_bgr->linesize[0], rowBytes);
            std::memset(row + rowBytes, 0, size_t(stride - rowBytes));
        }
        return true;
    }

    // Stream -1 means the movie as a whole, 0 the video and 1 the audio. Returns false when the
    // property is unknown or the file does not give it; *value and *type may have been written
    // even then.
    bool Lookup(int stream, int id, int64_t* value, int* type)
    {
        const AVStream* s = stream == 0 ? m_video : stream == 1 ? m_audio
                                                                : nullptr;
        const AVCodecParameters* par = s ? s->codecpar : nullptr;
        *type = kMovieValueUInt32;
        if (stream == -1) {
            // FFmpeg counts the duration in microseconds: 2.5 seconds is 2,500,000, reported as
            // 2500 milliseconds or as 25,000,000 units of 100 ns.
            if (m_format->duration == AV_NOPTS_VALUE || m_format->duration < 0)
                return false;
            *type = id == kMoviePropDurationMs ? kMovieValueInt32 : kMovieValueUInt64;
            *value = id == kMoviePropDurationMs ? m_format->duration / 1000 : m_format->duration * 10;
            return id == kMoviePropDurationMs || id == kMoviePropDuration100ns;
        }
        if (par == nullptr)
            return false;
        switch (id) {
        case kMoviePropCodecTag:
            *type = kMovieValueInt32;
            *value = par->codec_tag ? int64_t(par->codec_tag) : int64_t(par->codec_id);
            return true;
        case kMoviePropBitRate:
            *value = par->bit_rate;
            return par->bit_rate > 0;
        default:
            break;
        }
        return stream == 0 ? LookupVideo(s, par, id, value, type) : LookupAudio(par, id, value, type);
    }

    bool LookupVideo(const AVStream* s, const AVCodecParameters* par, int id, int64_t* value, int* type)
    {
        uint32_t ax = 0, ay = 0;
        switch (id) {
        case kMoviePropWidth:
            *value = par->width;
            return par->width > 0;
        case kMoviePropHeight:
            *value = par->height;
            return par->height > 0;
        case kMoviePropFrameRateNum:
        case kMoviePropFrameRateDen: {
            // Numerator and denominator are fetched by separate calls. Both make the same choice
            // between the average and the base rate, so the two halves belong to one fraction.
            const AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
            *value = id == kMoviePropFrameRateNum ? rate.num : rate.den;
            return rate.num > 0 && rate.den > 0;
        }
        case kMoviePropAspectX:
        case kMoviePropAspectY:
            if (!GetAspectRatio(&ax, &ay))
                return false;
            *value = id == kMoviePropAspectX ? ax : ay;
            return true;
        case kMoviePropFrameCount:
            *type = kMovieValueUInt64;
            *value = s->nb_frames;
            return s->nb_frames > 0;
        case kMoviePropBitsPerPixel:
            *value = par->bits_per_coded_sample;
            return par->bits_per_coded_sample > 0;
        default:
            return false;
        }
    }

    static bool LookupAudio(const AVCodecParameters* par, int id, int64_t* value, int* type)
    {
        switch (id) {
        case kMoviePropChannels:
            *type = kMovieValueInt32;
            *value = par->ch_layout.nb_channels;
            return par->ch_layout.nb_channels > 0;
        case kMoviePropSampleRate:
            *value = par->sample_rate;
            return par->sample_rate > 0;
        case kMoviePropBitsPerSample: {
            // Falls back to the sample size fixed by the codec itself, such as 16 for 16-bit PCM.
            // Codecs without a fixed size give 0, and the property is then reported as absent.
            const int bits = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample
                                                            : av_get_bits_per_sample(par->codec_id);
            *value = bits;
            return bits > 0;
        }
        case kMoviePropAudioFrameSize:
            *value = par->frame_size;
            return par->frame_size > 0;
        case kMoviePropBlockAlign:
            *value = par->block_align;
            return par->block_align > 0;
        default:
            return false;
        }
    }

    AVFormatContext* m_format = nullptr;
    // m_video and m_audio point into m_format and are valid only as long as it is open.
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_bgr = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    // Set once packets may have been read since Open; DecodeFrameAt then has to seek before it
    // decodes.
    bool m_readAny = false;
};

} // namespace

// Every movie type, and 0x01000000, which stands for any type in plug-in
// queries.
MOVIE_PLUGIN_EXPORT bool IsSupportedType(int mediaTypeCode)
{
    // Only the top four bits count for movies, so every code from 0x20000000 to 0x2FFFFFFF passes.
    return (uint32_t(mediaTypeCode) & 0xF0000000u) == 0x20000000u || mediaTypeCode == 0x01000000;
}

MOVIE_PLUGIN_EXPORT int GetMeritValue()
{
    return 100;
}

// The caller owns the reader and must end it with Release, which frees the FFmpeg objects too.
MOVIE_PLUGIN_EXPORT IMoviePropertyReader* CreatePropertyReaderInstance()
{
    return new FfmpegReader;
}
