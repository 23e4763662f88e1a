#pragma once
// The stub browser (tests/support/LMRBrowserStub.cpp) installed as
// <folder>/LMRBrowser for the fixture's lifetime, with
// LUMAROO_STUB_BROWSER_LOG naming the file where each start records its
// working folder and argument vector.

#include <string>
#include <vector>

struct StubBrowserStart
{
    std::string workingFolder;
    std::vector<std::string> argv; // argv[0] included
};

class ScopedStubBrowser
{
public:
    // `browserDir` is created when missing; the stub is copied into it.
    explicit ScopedStubBrowser(const std::string& browserDir);
    ~ScopedStubBrowser();
    ScopedStubBrowser(const ScopedStubBrowser&) = delete;
    ScopedStubBrowser& operator=(const ScopedStubBrowser&) = delete;

    const std::string& ProgramPath() const { return m_program; }
    const std::string& LogPath() const { return m_log; }
    // Every start recorded so far, in order.
    std::vector<StubBrowserStart> Starts() const;

private:
    std::string m_program;
    std::string m_log;
    std::string m_logDir;
    std::string m_previous;
    bool m_hadPrevious = false;
};
