#pragma once
// Shared helpers of the image reader tests: a temporary folder, files
// written into it, Debian tools run to make fixtures, and pixel checks.

#include "media/imageio/XpImageIo.h"
#include "platform/text/XpUtf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline std::string ToBytes(const XpString& path)
{
    return XpWideToUtf8(path.View());
}

inline XpString FromBytes(const std::string& path)
{
    return XpString(XpUtf8ToWide(path).c_str());
}

inline bool FileExistsForTest(const XpString& path)
{
    struct stat st;
    return ::stat(ToBytes(path).c_str(), &st) == 0;
}

// Records every percent a read reports and cancels at `cancelAt`.
class RecordingProgress : public IXpImageIoProgress
{
public:
    explicit RecordingProgress(int cancelAt = -1) : m_cancelAt(cancelAt) {}
    int OnProgress(int percent) override
    {
        calls.push_back(percent);
        return percent == m_cancelAt ? 1 : 0;
    }
    std::vector<int> calls;

private:
    int m_cancelAt;
};

class TestTempDir
{
public:
    TestTempDir()
    {
        std::string pattern = "/tmp/imageio-test-XXXXXX";
        if (const char* dir = std::getenv("TMPDIR"))
            pattern = std::string(dir) + "/imageio-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        m_dir = ::mkdtemp(buffer.data()) ? buffer.data() : "";
    }
    ~TestTempDir()
    {
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    std::string Native(const std::string& name) const { return m_dir + "/" + name; }
    XpString Path(const std::string& name) const { return FromBytes(Native(name)); }

    XpString Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(Native(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    }

    std::vector<uint8_t> Read(const std::string& name) const { return ReadFileBytes(Native(name)); }

    static std::vector<uint8_t> ReadFileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs a shell command line inside the folder; true when it exits 0.
    bool Run(const std::string& command) const
    {
        const std::string line = "cd '" + m_dir + "' && " + command + " >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string m_dir;
};

// True when every tool named is on the PATH.
inline bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools) {
        const std::string line = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0)
            return false;
    }
    return true;
}

// A PPM (P6) file's size and pixels as R, G, B triples.
struct PpmImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

inline bool ReadPpm(const std::string& path, PpmImage* image)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int maxValue = 0;
    const bool header = std::fscanf(f, "P6 %d %d %d", &image->width, &image->height, &maxValue) == 3;
    std::fgetc(f);
    bool ok = header && maxValue == 255 && image->width > 0 && image->height > 0;
    if (ok) {
        image->rgb.resize(size_t(image->width) * image->height * 3);
        ok = std::fread(image->rgb.data(), 1, image->rgb.size(), f) == image->rgb.size();
    }
    std::fclose(f);
    return ok;
}

// The largest difference of one sample between a BGR picture and an RGB
// reference of the same size; 256 when the sizes differ.
inline int MaxSampleDifference(const XpPixmapBase& picture, const PpmImage& reference)
{
    if (picture.Width() != reference.width || picture.Height() != reference.height)
        return 256;
    int worst = 0;
    for (int y = 0; y < reference.height; ++y) {
        const uint8_t* row = picture.Row(y);
        const uint8_t* ref = reference.rgb.data() + size_t(y) * reference.width * 3;
        for (int x = 0; x < reference.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int d = int(row[x * 3 + c]) - int(ref[x * 3 + (2 - c)]);
                worst = std::max(worst, d < 0 ? -d : d);
            }
        }
    }
    return worst;
}

// The mean absolute difference of all samples; 256 when the sizes differ.
inline double MeanSampleDifference(const XpPixmapBase& picture, const PpmImage& reference)
{
    if (picture.Width() != reference.width || picture.Height() != reference.height)
        return 256;
    double sum = 0;
    for (int y = 0; y < reference.height; ++y) {
        const uint8_t* row = picture.Row(y);
        const uint8_t* ref = reference.rgb.data() + size_t(y) * reference.width * 3;
        for (int x = 0; x < reference.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(row[x * 3 + c]) - int(ref[x * 3 + (2 - c)]));
    }
    return sum / (double(reference.width) * reference.height * 3);
}

// Blue, green, red of one pixel.
struct Bgr
{
    int b, g, r;
};

inline Bgr PixelAt(const XpPixmapBase& picture, int x, int y)
{
    const uint8_t* p = picture.Row(y) + x * 3;
    return {p[0], p[1], p[2]};
}
