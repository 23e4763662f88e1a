/*
 * Base fixture for tests that work on real files. Its helpers take names relative to the folder
 * and turn them into native paths for system calls or XpString paths for the code under test. They
 * work only after SetUp has filled m_dir: with it empty, N("x") would be "/x". A derived class
 * that overrides SetUp must therefore call this one first.
 */
#pragma once
// A temporary folder for tests of files and folders, removed with everything
// in it (write bits restored first) when the test ends.

#include "platform/paths/XpPath.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class FilesTestFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/lumaroo-files-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        // rm cannot empty a folder that a test left without write permission, hence chmod first.
        // The semicolon ignores a failing chmod, so the status checked is that of rm.
        const std::string cmd = "chmod -R u+w '" + m_dir + "' 2>/dev/null; rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string N(const std::string& rel) const { return m_dir + "/" + rel; }
    XpString P(const std::string& rel) const { return XpPathFromNative(N(rel)); }
    XpString Dir() const { return XpPathFromNative(m_dir); }

    void Write(const std::string& rel, const std::string& bytes) const
    {
        std::ofstream out(N(rel), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Read(const std::string& rel) const
    {
        // A missing file reads as an empty string; Exists tells the two apart.
        std::ifstream in(N(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& rel) const
    {
        struct stat st
        {};
        // lstat does not follow links, so a dangling link counts as existing.
        return ::lstat(N(rel).c_str(), &st) == 0;
    }
    // A failed ASSERT returns from this helper only; the calling test carries on.
    void MakeDir(const std::string& rel) const { ASSERT_EQ(::mkdir(N(rel).c_str(), 0755), 0) << rel; }
    // Every entry name of a folder, sorted.
    std::string Listing(const std::string& rel) const;

    static std::string Pattern(size_t size)
    {
        std::string bytes(size, '\0');
        // The i / 251 term keeps the bytes from repeating every 256: byte 256 is 1792 + 1, which
        // leaves 1, where byte 0 is 0. Data shifted by 256 bytes therefore compares unequal.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return bytes;
    }

    std::string m_dir;
};

#include <algorithm>
#include <dirent.h>
#include <vector>

inline std::string FilesTestFolder::Listing(const std::string& rel) const
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty string as an empty one.
    if (DIR* d = ::opendir(N(rel).c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    // readdir returns names in no fixed order; sorting lets tests compare with a literal such as
    // "a,b".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}
