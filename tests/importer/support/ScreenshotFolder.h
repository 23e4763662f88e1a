#pragma once
// Where a test saves pictures of its windows: LUMAROO_SCREENSHOT_DIR when it
// names a folder (kept, for a person to look at), else a temporary folder
// removed afterwards, so the pictures are still made and checked on every
// machine.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class ScreenshotFolder
{
public:
    ScreenshotFolder()
    {
        const char* chosen = std::getenv("LUMAROO_SCREENSHOT_DIR");
        if (chosen && *chosen) {
            m_path = chosen;
            std::filesystem::create_directories(m_path);
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "lmr-shots-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = m_temporary = pattern;
    }
    ~ScreenshotFolder()
    {
        std::error_code ignored;
        if (!m_temporary.empty())
            std::filesystem::remove_all(m_temporary, ignored);
    }
    ScreenshotFolder(const ScreenshotFolder&) = delete;
    ScreenshotFolder& operator=(const ScreenshotFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_temporary;
};
