#pragma once
// Every entry of a folder but "." and "..", hidden ones included (a copy's
// temporaries must show), sorted; empty when the folder cannot be read.

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
