// Path texts: resolving a name against a directory, normalising "." and
// "..", directory prefixes at separator boundaries, and the one-component
// form of a game's name. Pure text operations for both separator styles, so
// the Windows rules are tested on every build.
#pragma once

#include <string>

enum class PathStyle { Posix, Windows };

bool Path_IsSeparator(char c, PathStyle style);
char Path_PreferredSeparator(PathStyle style);
// True for a name that does not depend on a base directory.
bool Path_IsAbsolute(const char* name, PathStyle style);
// True for a name that Windows places by a drive letter ("C:\x", "C:/x") or
// a network prefix ("\\server\x", "\/server"), which a POSIX path would
// read as a plain relative name: the test host's areas refuse these as
// Vorrel.exe's do, so that one game gets one answer in both programs.
bool Path_HasWindowsRoot(const char* name);
// Resolves `name` against the absolute directory `base` (an absolute name
// replaces it; a Windows name rooted without a drive takes base's drive),
// removes "." and ".." (".." never climbs above the root) and writes the
// result with the preferred separators. False when base is not absolute or
// the name is null.
bool Path_Resolve(const std::string& base, const char* name, PathStyle style, std::string* out);
// True when `path` lies in directory `dir` (with or without its trailing
// separator): the bytes of dir match and are followed by a separator or
// the end of the path. An empty dir matches nothing.
bool Path_InDirectory(const std::string& path, const std::string& dir, PathStyle style);
// Length of dir without its trailing separators.
size_t Path_DirectoryLength(const std::string& dir, PathStyle style);
// `dir` with exactly one trailing separator (empty stays empty).
std::string Path_WithSeparator(const std::string& dir, PathStyle style);
// True for a name that Windows would not treat as a plain file of a folder:
// a device or verbatim prefix ("\\?\", "\\.\", either separator), a ':'
// anywhere but after a leading drive letter (a named data stream), or a
// component that is a reserved device name (CON, nul.txt, COM1, ...).
// Checked on every build so that both programs refuse the same names.
bool Path_IsDeviceOrStream(const char* name);
// True for a reserved device name as one component ("CON", "nul.txt", "LPT1 ").
bool Path_IsReservedDeviceName(const std::string& component);
// A game's name as one safe path component: control characters dropped;
// separators, drive colons and characters that names may not hold become
// '_'; leading and trailing dots and spaces removed; reserved device names get a
// leading '_'; "." and ".." and empty names give "". At most 120 bytes.
std::string Path_SanitiseComponent(const char* name);
