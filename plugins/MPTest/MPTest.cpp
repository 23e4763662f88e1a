// MPTest.so: a movie plug-in whose answers the tests steer, for the cases a
// real decoder cannot produce on demand.
//
// The plug-in reads "<its own path>.conf" (key=value lines) once when loaded:
//   merit=N          GetMeritValue (default 1)
//   types=a,b,...    media type codes IsSupportedType accepts (default: movies
//                    and 0x01000000, any type)
//   analyzable=...   codes IsAnalyzableType accepts (default: as types)
//   open=N           forces the answer of every Open
//   noreader=1       CreatePropertyReaderInstance gives no object
//   log=PATH         appends one line per call of interest (else $MPTEST_LOG)
// A movie it opens is a text file whose first line is "MPTEST"; its key=value
// lines describe the movie:
//   open=N  frame=WxH  aspect=X:Y  display=WxH  streams=N  prepare=0|1
//   getframe=0|1  framesize=0|1  prop=STREAM,ID,VALUE  widevalues=1
//   hang=open|frame|properties  stdio=1 (prints and reads in Open)
// Frames carry a pattern: pixel (x, y) from the top is B = x * 7, G = y * 11,
// R = (x + y) * 13 (mod 256); row padding is filled with 0xEE.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>

#include "media/movie/MoviePluginAbi.h"

namespace {

using Settings = std::map<std::string, std::string>;

// Splits at the first '=', so a value may itself contain one. A repeated key keeps its last value,
// except "prop": each such line is stored under a key that includes its value, as in
// "prop:0,1,640", so that many properties can stand side by side.
Settings ReadSettings(std::istream& in)
{
    Settings settings;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "prop")
            settings["prop:" + value] = value;
        else
            settings[key] = value;
    }
    return settings;
}

// Base 0 accepts hexadecimal such as 0x20000000 and reads a leading zero as octal. The fallback
// serves only for a missing key; a value that is not a number gives 0.
long long Number(const Settings& s, const std::string& key, long long fallback)
{
    const auto it = s.find(key);
    return it == s.end() ? fallback : std::strtoll(it->second.c_str(), nullptr, 0);
}

// Leaves *a and *b untouched when it fails, so a caller can put its defaults there beforehand, as
// GetAspectRatio does.
bool Pair(const Settings& s, const std::string& key, char separator, long long* a, long long* b)
{
    const auto it = s.find(key);
    if (it == s.end())
        return false;
    const size_t at = it->second.find(separator);
    if (at == std::string::npos)
        return false;
    // Decimal: "0x10" is a width of 0 and a height of 10.
    *a = std::strtoll(it->second.c_str(), nullptr, 10);
    *b = std::strtoll(it->second.c_str() + at + 1, nullptr, 10);
    return true;
}

// The key must exist, since at() throws otherwise; AcceptsCode checks this first. An empty list
// gives an empty set, so "types=" accepts no code at all.
std::set<int> Codes(const Settings& s, const std::string& key)
{
    std::set<int> codes;
    std::stringstream list(s.at(key));
    std::string item;
    while (std::getline(list, item, ','))
        codes.insert(int(std::strtoll(item.c_str(), nullptr, 0)));
    return codes;
}

const Settings& PluginSettings()
{
    // Runs on the first call and keeps the result for the life of the library. dladdr turns the
    // address of a function in this library into the library's path, so copies under different
    // names each get their own settings. Without a .conf file the map is empty and the defaults
    // apply.
    static const Settings settings = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&ReadSettings), &info) == 0 || info.dli_fname == nullptr)
            return Settings();
        std::ifstream in(std::string(info.dli_fname) + ".conf");
        return ReadSettings(in);
    }();
    return settings;
}

void Log(const std::string& line)
{
    const auto it = PluginSettings().find("log");
    // The log setting wins over the environment variable, even when it is empty: "log=" turns
    // logging off.
    const char* path = it != PluginSettings().end() ? it->second.c_str() : std::getenv("MPTEST_LOG");
    if (path == nullptr || *path == 0)
        return;
    // Opens and closes the file for every line, so a line is already written out if the process is
    // killed afterwards, for example while it hangs.
    std::ofstream(path, std::ios::app) << line << '\n';
}

// pause returns after a handled signal, so the loop is needed to keep hanging.
void HangForever()
{
    for (;;)
        ::pause();
}

// Looks for the list named by key first, then lets "analyzable" borrow the "types" list, and only
// then uses the built-in rule. A list that is present replaces the built-in rule instead of adding
// to it.
bool AcceptsCode(const char* key, int code)
{
    const Settings& s = PluginSettings();
    if (s.count(key))
        return Codes(s, key).count(code) > 0;
    if (std::string(key) == "analyzable" && s.count("types"))
        return Codes(s, "types").count(code) > 0;
    return (uint32_t(code) & 0xF0000000u) == 0x20000000u || code == 0x01000000;
}

// Plays back the description in m_movie. Most answers also depend on m_open, which only an Open
// that ends in kMovieOpenOk sets.
class TestReader final : public IMoviePropertyReader
{
public:
    void Release() override
    {
        // Does not go through Close, so a "Close" line in the log shows that the host itself made
        // that call.
        Log("Release");
        delete this;
    }

    int Open(const char* path) override
    {
        Log(std::string("Open ") + path);
        const Settings& plugin = PluginSettings();
        std::ifstream in(path);
        std::string magic;
        // A file without the magic line is declined unless the plug-in's own open setting forces
        // another answer. Even a forced kMovieOpenOk does not set m_open here, so a new reader
        // still has no frames to give.
        if (!std::getline(in, magic) || magic != "MPTEST")
            return int(Number(plugin, "open", kMovieOpenDeclined));
        m_movie = ReadSettings(in);
        // Indexing the map adds an empty entry when the key is missing. That does no harm, because
        // GetProperty skips keys that do not begin with "prop:".
        if (m_movie["hang"] == "open")
            HangForever();
        if (m_movie["stdio"] == "1") {
            std::fputs("noise from a plug-in\n", stdout);
            // Pushes the text out at once; stdout is usually buffered when it is not a terminal.
            // The read that follows takes one byte from the process's standard input.
            std::fflush(stdout);
            char byte;
            (void)!::read(0, &byte, 1);
        }
        // The plug-in's setting comes first, then the movie's, then kMovieOpenOk.
        const int result = int(Number(plugin, "open", Number(m_movie, "open", kMovieOpenOk)));
        m_open = result == kMovieOpenOk;
        return result;
    }

    bool PrepareFrames(int flags, bool strict) override
    {
        Log("PrepareFrames " + std::to_string(flags) + " " + std::to_string(strict));
        return m_open && Number(m_movie, "prepare", 1) != 0;
    }

    bool GetFrame(int64_t position, uint32_t bufferSize, void* buffer) override
    {
        Log("GetFrame " + std::to_string(position) + " " + std::to_string(bufferSize));
        // Comes before the check of m_open, so the hang depends only on the movie's description.
        if (m_movie["hang"] == "frame")
            HangForever();
        long long w = 0, h = 0;
        if (!m_open || Number(m_movie, "getframe", 1) == 0 || !FrameSize(&w, &h))
            return false;
        const uint64_t stride = (uint64_t(w) * 3 + 3) & ~uint64_t(3);
        if (stride * uint64_t(h) > bufferSize)
            return false;
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (long long row = 0; row < h; ++row) {
            // Row counts from the start of the buffer and y from the top of the picture. At the
            // default 8x6, row 0 holds y = 5, and its pixel x = 2 gets B = 14, G = 55 and R = 91.
            const long long y = h - 1 - row; // bottom-up
            uint8_t* p = bytes + uint64_t(row) * stride;
            for (long long x = 0; x < w; ++x) {
                p[3 * x] = uint8_t(x * 7);
                p[3 * x + 1] = uint8_t(y * 11);
                p[3 * x + 2] = uint8_t((x + y) * 13);
            }
            // Marks the padding with a value that differs from zero fill, so a test can tell
            // padding from pixels. A width of 5 has 15 bytes of pixels and one of padding.
            std::memset(p + 3 * w, 0xEE, size_t(stride - uint64_t(3 * w)));
        }
        return true;
    }

    bool GetAspectRatio(uint32_t* x, uint32_t* y) override
    {
        long long ax = 4, ay = 3;
        // The result of Pair is ignored on purpose: without an aspect line the 4:3 set above
        // stays.
        Pair(m_movie, "aspect", ':', &ax, &ay);
        *x = uint32_t(ax);
        *y = uint32_t(ay);
        return m_open;
    }

    bool GetDisplaySize(int* width, int* height) override
    {
        long long w = 0, h = 0;
        // Has no default size: a movie without a display line makes the call fail.
        if (!m_open || !Pair(m_movie, "display", 'x', &w, &h))
            return false;
        *width = int(w);
        *height = int(h);
        return true;
    }

    bool GetFrameSize(int* width, int* height) override
    {
        long long w = 0, h = 0;
        // framesize=0 fails only this call; GetFrame asks FrameSize directly and can still deliver
        // a picture.
        if (!m_open || Number(m_movie, "framesize", 1) == 0 || !FrameSize(&w, &h))
            return false;
        *width = int(w);
        *height = int(h);
        return true;
    }

    // Does not look at m_open, so it gives 1 even before Open or after Close.
    int GetStreamCount() override { return int(Number(m_movie, "streams", 1)); }

    int GetProperty(int stream, int id, int type, void* value) override
    {
        if (m_movie["hang"] == "properties")
            HangForever();
        for (const auto& [key, text] : m_movie) {
            if (key.rfind("prop:", 0) != 0)
                continue;
            long long s = 0, i = 0;
            unsigned long long v = 0;
            // %lli also reads hexadecimal, so stream, id and value may be written either way.
            // Lines without three numbers are skipped.
            if (std::sscanf(text.c_str(), "%lli,%lli,%lli", &s, &i, reinterpret_cast<long long*>(&v)) != 3)
                continue;
            if (s != stream || i != id)
                continue;
            // A careless plug-in may write 8 bytes whatever the type.
            if (type == kMovieValueUInt64 || Number(m_movie, "widevalues", 0) != 0)
                std::memcpy(value, &v, 8);
            else
                std::memcpy(value, &v, 4);
            return 0;
        }
        return 0x8902;
    }

    void Close() override
    {
        Log("Close");
        m_open = false;
        // Forgets the description too, so the next Open starts from an empty one.
        m_movie.clear();
    }

private:
    // Gives 8x6 when the frame line is missing or has no 'x', and never fails.
    bool FrameSize(long long* w, long long* h)
    {
        if (!Pair(m_movie, "frame", 'x', w, h)) {
            *w = 8;
            *h = 6;
        }
        return true;
    }

    Settings m_movie;
    bool m_open = false;
};

// Only logs its arguments: the path is not opened, and the answer comes from the plug-in's open
// setting alone, with kMovieOpenDeclined as the default.
class TestPlayer final : public IMoviePlayer
{
public:
    void Release() override
    {
        Log("Release player");
        delete this;
    }
    int Open(const char* path, int a, int b, int c) override
    {
        Log(std::string("Open player ") + path + " " + std::to_string(a) + " " + std::to_string(b) + " " +
            std::to_string(c));
        return int(Number(PluginSettings(), "open", kMovieOpenDeclined));
    }
};

class TestWrapper final : public IMovieVMLibWrapper
{
public:
    void Release() override
    {
        Log("Release wrapper");
        delete this;
    }
    int Open(const char* path, int a) override
    {
        Log(std::string("Open wrapper ") + path + " " + std::to_string(a));
        return int(Number(PluginSettings(), "open", kMovieOpenDeclined));
    }
};

} // namespace

MOVIE_PLUGIN_EXPORT bool IsSupportedType(int mediaTypeCode)
{
    return AcceptsCode("types", mediaTypeCode);
}

#ifndef MPTEST_NO_MERIT
// Building with MPTEST_NO_MERIT leaves this export out, which gives a library without the symbol.
MOVIE_PLUGIN_EXPORT int GetMeritValue()
{
    return int(Number(PluginSettings(), "merit", 1));
}
#endif

#ifndef MPTEST_NO_ANALYZABLE
MOVIE_PLUGIN_EXPORT bool IsAnalyzableType(int mediaTypeCode)
{
    return AcceptsCode("analyzable", mediaTypeCode);
}
#endif

// Any noreader value other than 0 yields null, the case of a plug-in that loads but creates no
// object. Otherwise the caller owns the reader and ends it with Release.
MOVIE_PLUGIN_EXPORT IMoviePropertyReader* CreatePropertyReaderInstance()
{
    if (Number(PluginSettings(), "noreader", 0) != 0)
        return nullptr;
    return new TestReader;
}

MOVIE_PLUGIN_EXPORT IMoviePlayer* CreatePlayerInstance()
{
    return new TestPlayer;
}

MOVIE_PLUGIN_EXPORT IMovieVMLibWrapper* CreateVMLibWrapperInstance()
{
    return new TestWrapper;
}
