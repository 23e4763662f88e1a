#pragma once
// Libraries loaded by path at run time (the MP4 parser, the movie plug-ins).
// A library is loaded only when it and every folder above it are trusted, so
// that no other user can place code in this process.
#include "platform/text/XpString.h"

#include <vector>

class XpModule
{
public:
    XpModule() = default;
    ~XpModule() { Unload(); }
    XpModule(XpModule&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    XpModule& operator=(XpModule&& other) noexcept;
    XpModule(const XpModule&) = delete;
    XpModule& operator=(const XpModule&) = delete;

    // Loads the library at `path` (its own dependencies bound at once, its
    // symbols kept local); an untrusted or unloadable file leaves the module
    // empty.  Unloading releases the handle but leaves the code mapped until
    // exit: a library's threads or static data may outlive its last user.
    static XpModule Load(const XpString& path);
    // Loads a library of the system by its file name ("libgif.so.7") through
    // the system's own search path; the module stays empty when it is missing.
    static XpModule LoadSystemLibrary(const char* fileName);

    bool IsLoaded() const { return m_handle != nullptr; }
    void* GetSymbol(const char* name) const;
    void Unload();

private:
    void* m_handle = nullptr;
};

// True when the file or folder and every folder up to "/" are owned by root or
// the running user and writable by neither group nor others; a root-owned
// folder with the sticky bit (such as /tmp) may stand further up, but never be
// the entry itself nor the folder that holds a file.  The rule holds for the
// path as written, name by name, and for the path it resolves to: a link on
// the way counts by its owner alone, the folder that holds a link named last
// as the one that holds a file, and its target is walked the same way (at most
// 40 links).
bool XpIsTrustedPath(const XpString& path);

// The folder of the running program, with a trailing "/", from /proc/self/exe.
XpString XpGetRunningProgramFolder();

// Names of the regular files in `folder` that match the wildcard `pattern`
// ("MP*.so"), in byte order; folders and other kinds are left out.
std::vector<XpString> XpFindModuleFiles(const XpString& folder, const char* pattern);
