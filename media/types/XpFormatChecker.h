#pragma once
// Media type codes and the quick classification of a file by its extension.
// The top nibble of a code is its class (1 still image, 2 movie, 8 folder or
// side file), bits 8-15 the container (01 JPEG, 02 TIFF, 03 GIF, 04 raw,
// 11 MPEG, 12 AVI, 13 WMV, 31 movie side file), the low byte the variant,
// 00 for a code given by extension alone.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <list>

class XpDateTime;
struct XpJpegStillFacts;

using MediaTypeCode = int32_t;

// No known type; in plug-in queries, any type.
inline constexpr MediaTypeCode XP_MEDIA_UNKNOWN = 0x01000000;
inline constexpr MediaTypeCode XP_MEDIA_JPEG = 0x10000100; // kind not examined
inline constexpr MediaTypeCode XP_MEDIA_JPEG_PLAIN = 0x10000101;
inline constexpr MediaTypeCode XP_MEDIA_JPEG_MAKER_NOTE = 0x10000102; // maker note holds the mark
inline constexpr MediaTypeCode XP_MEDIA_DCF_STILL_MP4 = 0x10000103;   // DCF object: still with MP4 movie
inline constexpr MediaTypeCode XP_MEDIA_DCF_STILL_MPEG1 = 0x10000104; // DCF object: still with MPEG-1 movie
inline constexpr MediaTypeCode XP_MEDIA_THUMBNAIL = 0x10000105;
inline constexpr MediaTypeCode XP_MEDIA_TIFF = 0x10000201;
inline constexpr MediaTypeCode XP_MEDIA_GIF = 0x10000301;
inline constexpr MediaTypeCode XP_MEDIA_GIF_ANIMATED = 0x20000301;
inline constexpr MediaTypeCode XP_MEDIA_KPQ = 0x10010401;
inline constexpr MediaTypeCode XP_MEDIA_KPZ = 0x10010402;
inline constexpr MediaTypeCode XP_MEDIA_MRW = 0x10020401;
inline constexpr MediaTypeCode XP_MEDIA_KPX = 0x10030400; // model not examined
inline constexpr MediaTypeCode XP_MEDIA_KPX_OLD_MODEL = 0x10030401;
inline constexpr MediaTypeCode XP_MEDIA_KPX_OTHER_MODEL = 0x10030402;
inline constexpr MediaTypeCode XP_MEDIA_MPEG_PS = 0x20001100; // version not examined
inline constexpr MediaTypeCode XP_MEDIA_MPEG1_PS = 0x20011101;
inline constexpr MediaTypeCode XP_MEDIA_MPEG2_PS = 0x20021101;
inline constexpr MediaTypeCode XP_MEDIA_MPEG2 = 0x20021100;        // not examined
inline constexpr MediaTypeCode XP_MEDIA_MPEG2_TS_HDV = 0x20021102; // "TSHV" registration
inline constexpr MediaTypeCode XP_MEDIA_MMV = 0x20021103;
inline constexpr MediaTypeCode XP_MEDIA_MPEG2_TS_HDMV = 0x20021104; // "HDMV" registration
inline constexpr MediaTypeCode XP_MEDIA_MP4 = 0x20031100;           // not examined
inline constexpr MediaTypeCode XP_MEDIA_MP4_KIND1 = 0x20031101;
inline constexpr MediaTypeCode XP_MEDIA_MP4_KIND2 = 0x20031102;
inline constexpr MediaTypeCode XP_MEDIA_AVI = 0x20001200; // not examined
inline constexpr MediaTypeCode XP_MEDIA_AVI_PLAIN = 0x20001201;
inline constexpr MediaTypeCode XP_MEDIA_AVI_DV = 0x20001202;
inline constexpr MediaTypeCode XP_MEDIA_AVI_MAKER_MJPEG = 0x20001203;
inline constexpr MediaTypeCode XP_MEDIA_WMV = 0x20001301;
inline constexpr MediaTypeCode XP_MEDIA_FOLDER = MediaTypeCode(0x80000001u);
inline constexpr MediaTypeCode XP_MEDIA_MODD = MediaTypeCode(0x80000002u);
inline constexpr MediaTypeCode XP_MEDIA_MOFF = MediaTypeCode(0x80000003u);
inline constexpr MediaTypeCode XP_MEDIA_VMLT = MediaTypeCode(0x80003101u);
inline constexpr MediaTypeCode XP_MEDIA_VMLF = MediaTypeCode(0x80003102u);

// The only two field tests: a JPEG-coded still, and a movie.
inline constexpr bool MediaTypeIsJpegCoded(MediaTypeCode code)
{
    return ((uint32_t(code) >> 8) & 0xFF) == 0x01;
}

inline constexpr bool MediaTypeIsMovie(MediaTypeCode code)
{
    return (uint32_t(code) & 0x20000000u) != 0;
}

class XpFormatChecker
{
public:
    XpFormatChecker() = default;
    virtual ~XpFormatChecker() = default;

    // A folder first (whatever its name), then the extension, compared
    // without regard to ASCII case; never opens the file.
    static MediaTypeCode GetTypeByExtension(const XpString& path);
    // ".jpg", ".jpeg", ".jpe" and ".thm", in any case.
    static bool HasJpegExtension(const XpString& path);

    // The extension's code refined by a look into the file; a file that
    // cannot be read or does not match gives XP_MEDIA_UNKNOWN.
    static MediaTypeCode GetTypeByContent(const XpString& path);
    // The capture date stored in the file; false leaves `out` unchanged.
    static bool GetShootingDate(const XpString& path, XpDateTime* out);
    // The date that stands for the file; always true.
    static bool GetFileDate(const XpString& path, XpDateTime* out);
    // The same three answers for a ".jpg" still from what was read of it once.
    static MediaTypeCode GetTypeByContent(const XpJpegStillFacts& facts);
    static bool GetShootingDate(const XpJpegStillFacts& facts, XpDateTime* out);
    static bool GetFileDate(const XpJpegStillFacts& facts, XpDateTime* out);
    static bool GetStillExifDate(const XpString& path, MediaTypeCode type, int tag, XpDateTime* out);
    static bool GetDvAviDate(const XpString& path, XpDateTime* out);
    static bool GetAviIditDate(const XpString& path, XpDateTime* out);
    static bool GetMpeg2PsDate(const XpString& path, XpDateTime* out);
    static bool GetHdvTsDate(const XpString& path, XpDateTime* out);
    static bool FindTsPacketLayout(const XpString& path, int* packetSize, int* firstSync);
    static MediaTypeCode GetTsKind(const XpString& path);
    [[nodiscard]] static XpResult GetPathTimes(const wchar_t* path, XpDateTime* created, XpDateTime* modified,
                                               XpDateTime* accessed);

    // Type lists; `folder` holds the movie plug-ins.
    static void GetSupportedTypes(std::list<MediaTypeCode>* out, const XpString& folder);
    static void FilterSupportedTypes(const std::list<MediaTypeCode>& in, std::list<MediaTypeCode>* out,
                                     const XpString& folder);
    static void GetAnalyzableTypes(std::list<MediaTypeCode>* out, const XpString& folder);
};
