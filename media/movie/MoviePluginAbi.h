#pragma once
// The binary interface between the movie plug-in manager and the movie
// plug-ins "MP*.so".  Both sides are built from this header with the same
// compiler family (Itanium C++ ABI).
//
// - Exports have C linkage and default visibility.
// - Paths are the file's bytes (UTF-8), never wide text.
// - The objects are used through their virtual tables: the slots are the
//   virtual functions in declaration order.  There is no virtual destructor
//   (it would take two slots); Release frees an object.  The unused slots
//   1, 3 and 5 keep placeholders so that the others keep their numbers.
#include <cstdint>

// Answers of Open.
enum : int {
    kMovieOpenOk = 0,
    kMovieOpenBusy = 0x1000,
    kMovieOpenBusyOther = 0x1001,
    kMovieOpenDeclined = 0x1002, // this plug-in does not take the file
};

// PrepareFrames flag that the thumbnail tool passes before every frame.
constexpr int kMoviePrepareForFrame = 0x200;

// Value types of GetProperty.
enum : int { kMovieValueInt32 = 1,
             kMovieValueUInt32 = 2,
             kMovieValueUInt64 = 4 };

class IMoviePropertyReader
{
public:
    virtual void Release() = 0;                             // 0
    virtual void Reserved1() {}                             // 1
    virtual int Open(const char* path) = 0;                 // 2
    virtual void Reserved3() {}                             // 3
    virtual bool PrepareFrames(int flags, bool strict) = 0; // 4
    virtual void Reserved5() {}                             // 5
    // Fills a 24-bit B, G, R buffer of the frame size with bottom-up rows, each
    // padded to a multiple of 4 bytes.
    virtual bool GetFrame(int64_t position, uint32_t bufferSize, void* buffer) = 0; // 6
    virtual bool GetAspectRatio(uint32_t* x, uint32_t* y) = 0;                      // 7
    virtual bool GetDisplaySize(int* width, int* height) = 0;                       // 8
    virtual bool GetFrameSize(int* width, int* height) = 0;                         // 9
    virtual int GetStreamCount() = 0;                                               // 10
    // Writes a value of `type` (4 or 8 bytes) and answers 0, or answers
    // another number when the property is missing.
    virtual int GetProperty(int stream, int id, int type, void* value) = 0; // 11
    virtual void Close() = 0;                                               // 12

protected:
    ~IMoviePropertyReader() = default;
};

class IMoviePlayer
{
public:
    virtual void Release() = 0;                                  // 0
    virtual void Reserved1() {}                                  // 1
    virtual int Open(const char* path, int a, int b, int c) = 0; // 2

protected:
    ~IMoviePlayer() = default;
};

class IMovieVMLibWrapper
{
public:
    virtual void Release() = 0;                    // 0
    virtual void Reserved1() {}                    // 1
    virtual int Open(const char* path, int a) = 0; // 2

protected:
    ~IMovieVMLibWrapper() = default;
};

// The exports of a plug-in; IsSupportedType and GetMeritValue are required.
extern "C" {
using MoviePluginIsSupportedTypeFn = bool (*)(int mediaTypeCode);
using MoviePluginGetMeritValueFn = int (*)();
using MoviePluginIsAnalyzableTypeFn = bool (*)(int mediaTypeCode);
using MoviePluginCreatePropertyReaderFn = IMoviePropertyReader* (*)();
using MoviePluginCreatePlayerFn = IMoviePlayer* (*)();
using MoviePluginCreateVMLibWrapperFn = IMovieVMLibWrapper* (*)();
}

#define MOVIE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Property ids that our plug-ins answer.  Width and height are what the
// system relies on; the others are passed through by number.
enum : int {
    kMoviePropDurationMs = 0x10000,     // container, int32
    kMoviePropDuration100ns = 0x10002,  // container, uint64
    kMoviePropCodecTag = 0x20001,       // video and audio, int32 (FourCC or codec id)
    kMoviePropBitRate = 0x20003,        // video and audio, uint32 bits per second
    kMoviePropWidth = 0x30000,          // video, uint32
    kMoviePropHeight = 0x30001,         // video, uint32
    kMoviePropFrameRateNum = 0x30002,   // video, uint32
    kMoviePropFrameRateDen = 0x30003,   // video, uint32
    kMoviePropAspectX = 0x30004,        // video, uint32 display aspect
    kMoviePropAspectY = 0x30005,        // video, uint32
    kMoviePropFrameCount = 0x30006,     // video, uint64
    kMoviePropBitsPerPixel = 0x30007,   // video, uint32
    kMoviePropChannels = 0x40000,       // audio, int32
    kMoviePropSampleRate = 0x40001,     // audio, uint32
    kMoviePropBitsPerSample = 0x40002,  // audio, uint32
    kMoviePropAudioFrameSize = 0x40003, // audio, uint32 samples per frame
    kMoviePropBlockAlign = 0x40004,     // audio, uint32
};
