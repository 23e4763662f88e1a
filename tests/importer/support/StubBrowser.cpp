/*
 * Installs a stub program as the browser and reads back the log of its starts. The constructor
 * copies the stub and points LUMAROO_STUB_BROWSER_LOG at a file in a new folder; Starts parses
 * that file afresh on each call. The destructor restores the variable and removes the copy and the
 * log folder, but leaves the browser folder itself.
 */
#include "importer/support/StubBrowser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/system/XpEnvironment.h"

namespace {

// The stub's escapes: \\, \n, \t.
std::string Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t'
                                                : next;
    }
    return out;
}

} // namespace

ScopedStubBrowser::ScopedStubBrowser(const std::string& browserDir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(browserDir, ec);
    m_program = (fs::path(browserDir) / "LMRBrowser").string();
    fs::copy_file(LUMAROO_STUB_BROWSER, m_program, fs::copy_options::overwrite_existing, ec);
    if (ec)
        ADD_FAILURE() << "cannot install the stub browser at " << m_program << ": " << ec.message();

    std::string pattern = (fs::temp_directory_path() / "lmr-browser-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no folder for the stub browser's log";
        return;
    }
    m_logDir = pattern;
    m_log = m_logDir + "/starts.log";
    if (const char* previous = std::getenv("LUMAROO_STUB_BROWSER_LOG")) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv("LUMAROO_STUB_BROWSER_LOG", m_log.c_str(), 1);
    XpEnvironment::RefreshForTests();
}

ScopedStubBrowser::~ScopedStubBrowser()
{
    if (m_hadPrevious)
        ::setenv("LUMAROO_STUB_BROWSER_LOG", m_previous.c_str(), 1);
    else
        ::unsetenv("LUMAROO_STUB_BROWSER_LOG");
    XpEnvironment::RefreshForTests();
    std::error_code ec;
    std::filesystem::remove(m_program, ec);
    if (!m_logDir.empty())
        std::filesystem::remove_all(m_logDir, ec);
}

std::vector<StubBrowserStart> ScopedStubBrowser::Starts() const
{
    std::vector<StubBrowserStart> starts;
    // The constructor only names the log, so before the first start there is no file to open and
    // the result is empty.
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line)) {
        StubBrowserStart start;
        size_t from = 0;
        for (bool first = true;; first = false) {
            const size_t tab = line.find('\t', from);
            // The line is split at real tabs before unescaping, so a tab inside an argument,
            // logged as an escape, does not split it. For the last field `tab` is npos, and substr
            // clips the huge count to the end of the line. A line of /tmp, LMRBrowser and x gives
            // the working folder /tmp and an argv of two.
            const std::string field = Unescape(std::string_view(line).substr(from, tab - from));
            if (first)
                start.workingFolder = field;
            else
                start.argv.push_back(field);
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        starts.push_back(std::move(start));
    }
    return starts;
}
