// The answers from one read of a ".jpg" still's head against the answers of
// the path forms over the same file: they must never differ.

#include "media/imageio/XpImageIoJpeg.h"
#include "media/kinds/XpJpegStillFacts.h"
#include "media/types/XpFormatChecker.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/paths/XpPath.h"
#include "platform/time/XpDateTime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set once by FuzzFile and still alive when RemoveFuzzFile runs at exit. The path string inside
// FuzzFile is destroyed before that handler, so the handler builds the file name from this folder
// instead.
std::string g_folder;

void RemoveFuzzFile()
{
    ::unlink((g_folder + "/still.jpg").c_str());
    ::rmdir(g_folder.c_str());
}

// One file, rewritten for every input, and removed at exit.
const std::string& FuzzFile()
{
    static const std::string path = [] {
        char folder[] = "/tmp/facts-fuzz-XXXXXX";
        // Replaces the X characters in place, so the array must be writable. On failure the path
        // stays empty for the whole run and each input returns early.
        if (!::mkdtemp(folder))
            return std::string();
        g_folder = folder;
        std::atexit(RemoveFuzzFile);
        return g_folder + "/still.jpg";
    }();
    return path;
}

// O_TRUNC drops the previous input's bytes, so an empty input needs no write. A short write counts
// as failure, and the input is then passed over.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written;
}

// Serialises the tags so that two managers can be compared byte by byte. No buffer gives an empty
// vector, so the result code is handed back separately.
std::vector<uint8_t> Stored(XpTiffTagManager* tags, int* result)
{
    XpMemoryFile stream;
    *result = tags->Store(&stream);
    const uint8_t* bytes = stream.GetBuffer();
    return bytes ? std::vector<uint8_t>(bytes, bytes + stream.GetSize()) : std::vector<uint8_t>();
}

void Require(bool same)
{
    if (!same)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& native = FuzzFile();
    if (native.empty() || !WriteFile(native, data, size))
        return 0;
    const XpString path = XpPathFromNative(native);
    XpJpegStillFacts facts;
    if (!ReadJpegStillFacts(path, &facts))
        return 0;
    Require(XpFormatChecker::GetTypeByContent(facts) == XpFormatChecker::GetTypeByContent(path));
    XpDateTime fromFacts, fromPath;
    Require(XpFormatChecker::GetShootingDate(facts, &fromFacts) == XpFormatChecker::GetShootingDate(path, &fromPath));
    // Compared even when both calls report no date, so what they leave in the output must match
    // too.
    Require(fromFacts.GetTime64() == fromPath.GetTime64());
    XpFormatChecker::GetFileDate(facts, &fromFacts);
    XpFormatChecker::GetFileDate(path, &fromPath);
    Require(fromFacts.GetTime64() == fromPath.GetTime64());
    XpImageIoJpeg reader;
    XpSize box;
    Require(facts.hasSize == (reader.GetImageSize(path, &box) == XP_OK));
    Require(!facts.hasSize || (facts.size.width == box.width && facts.size.height == box.height));
    const XpSharedPtr<XpTiffTagManager> tags = reader.ReadTags(path);
    // Both present or both null, which makes the dereference of facts.tags below valid.
    Require(bool(tags) == bool(facts.tags));
    if (tags) {
        int fromFile = 0;
        int fromHead = 0;
        // The && finishes both Stored calls before their result codes are compared.
        Require(Stored(tags.Get(), &fromFile) == Stored(facts.tags.Get(), &fromHead) && fromFile == fromHead);
    }
    return 0;
}
