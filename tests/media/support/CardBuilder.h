#pragma once
// A temporary folder shaped like a camera card: folders and files by
// relative path, pictures and movies made by Debian tools (ImageMagick,
// exiftool, ffmpeg), and a mount table that makes the folder a volume root.

#include "platform/system/XpEnvironment.h"
#include "platform/text/XpString.h"
#include "platform/text/XpUtf.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class CardBuilder
{
public:
    CardBuilder() : CardBuilder(std::string()) {}
    // Below `base` (e.g. a memory file system for tests that copy a lot),
    // else below TMPDIR or /tmp.
    explicit CardBuilder(const std::string& base)
    {
        std::string pattern = "/tmp/card-XXXXXX";
        if (!base.empty())
            pattern = base + "/card-XXXXXX";
        else if (const char* dir = std::getenv("TMPDIR"))
            pattern = std::string(dir) + "/card-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        m_dir = ::mkdtemp(buffer.data()) ? buffer.data() : "";
        char resolved[4096];
        if (!m_dir.empty() && ::realpath(m_dir.c_str(), resolved))
            m_dir = resolved;
    }
    ~CardBuilder()
    {
        if (m_mountTable) {
            ::unsetenv("LUMAROO_MOUNTINFO");
            XpEnvironment::RefreshForTests();
            ::unlink((m_dir + ".mountinfo").c_str());
        }
        if (!m_dir.empty())
            Run("chmod -R u+w '" + m_dir + "'; rm -rf '" + m_dir + "'");
    }
    CardBuilder(const CardBuilder&) = delete;
    CardBuilder& operator=(const CardBuilder&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string Native(const std::string& relative) const
    {
        return relative.empty() ? m_dir : m_dir + "/" + relative;
    }
    XpString Path(const std::string& relative = "") const
    {
        return XpString(XpUtf8ToWide(Native(relative)).c_str());
    }

    void Folder(const std::string& relative) const { Run("mkdir -p '" + Native(relative) + "'"); }

    // A file with the given bytes; its folders are made.
    void File(const std::string& relative, const std::string& bytes = std::string()) const
    {
        MakeParent(relative);
        std::ofstream out(Native(relative), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    void Files(const std::vector<std::string>& relatives) const
    {
        for (const std::string& relative : relatives)
            File(relative);
    }

    // A small JPEG; with a date, EXIF DateTimeOriginal "YYYY:MM:DD hh:mm:ss".
    bool Jpeg(const std::string& relative, const std::string& dateTimeOriginal = std::string(),
              const std::string& dateTime = std::string()) const
    {
        MakeParent(relative);
        const std::string path = Native(relative);
        if (!Run("convert -size 16x16 xc:#336699 'jpg:" + path + "'"))
            return false;
        std::string tags;
        if (!dateTimeOriginal.empty())
            tags += " '-DateTimeOriginal=" + dateTimeOriginal + "'";
        if (!dateTime.empty())
            tags += " '-ModifyDate=" + dateTime + "'";
        return tags.empty() || Run("exiftool -q -overwrite_original" + tags + " '" + path + "'");
    }

    // Runs ffmpeg with `arguments` (input and codec options) writing `relative`.
    bool Movie(const std::string& relative, const std::string& arguments) const
    {
        MakeParent(relative);
        return Run("ffmpeg -loglevel error -y " + arguments + " '" + Native(relative) + "'");
    }

    // The modification time, local calendar parts.
    bool Touch(const std::string& relative, const std::string& stamp) const
    {
        return Run("touch -m -d '" + stamp + "' '" + Native(relative) + "'");
    }

    // Makes the card folder a volume root for the path functions.
    void MountAsVolume()
    {
        const std::string table = m_dir + ".mountinfo";
        std::ofstream out(table);
        out << "20 1 0:1 / / rw shared:1 - ext4 /dev/root rw\n";
        out << "21 20 0:99 / " << m_dir << " rw,relatime shared:2 - vfat /dev/sdz1 rw\n";
        out.close();
        ::setenv("LUMAROO_MOUNTINFO", table.c_str(), 1);
        XpEnvironment::RefreshForTests();
        m_mountTable = true;
    }

    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

private:
    void MakeParent(const std::string& relative) const
    {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            Folder(relative.substr(0, slash));
    }

    std::string m_dir;
    bool m_mountTable = false;
};
