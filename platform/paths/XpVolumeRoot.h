#pragma once
// The volume that holds a path: the mount point of the mount table that is
// the longest prefix of the resolved path, with one trailing "/".  This is
// what every rule that names a drive means here.

#include "platform/text/XpString.h"

#include <string>

// `path` is resolved with realpath (a path that does not exist through its
// longest existing prefix); "" when no mount holds it or the table cannot be
// read.
std::string VolumeRootOfNative(const std::string& path);
XpString VolumeRootOf(const XpString& path);

// The absolute form of the existing `path` with every link resolved, as
// realpath gives it; "" when it does not exist.
std::string XpRealPathNative(const std::string& path);

// The resolved absolute form of `path`: realpath of its longest existing
// prefix followed by the rest; "" when not even "/" resolves.
std::string ResolvePathNative(const std::string& path);

// `path` relative to its volume root, with backslashes between components as
// the files that outlive a mount store it ("DCIM\100ABCDE\ABCD0001.JPG"):
// realpath of the path less VolumeRootOf, "/" turned into "\".  The same
// card mounted elsewhere gives the same text.  "" for the root itself and
// when no mount holds the path.
XpString GetVolumeRelativePath(const XpString& path);

// True when `path` is the mount point of its volume: the path plus "/" is
// its volume root ("/", a separate /home, a card's mount point).
bool PathIsVolumeRoot(const XpString& path);
