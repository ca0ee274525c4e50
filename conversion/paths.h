// The spelling of paths: the separators, and when two names are one. The rules
// are the platform's (the browser's are POSIX's); each platform's folder defines
// the separator and the key, and paths.cpp what follows from them.
//
//   JoinPath("out", "a.wav") == "out/a.wav"        // "out\a.wav" on Windows
//   FileNameOf("a/b/c.PCM") == "c.PCM";  FolderOf("a/b/c.PCM") == "a/b"
//
// Paths are UTF-8 text; the Windows store works on their UTF-16 names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The separator the system writes between a folder and a name.
extern const char kPathSeparator;
bool IsPathSeparator(char c);
// A key under which two spellings of one name compare equal: the name itself,
// and on Windows, whose names ignore letter case, the name in upper case.
std::string NameKey(std::string_view name);
// Whether a name is a pattern that no file's name can be: one with * or ? on
// Windows, whose programs expand patterns themselves; none on POSIX, where the
// shell does, and any name is a file's.
bool IsPattern(std::string_view name);

// `folder` and `name` joined by one separator; an empty folder gives the name.
std::string JoinPath(std::string_view folder, std::string_view name);
// The last component of a path, and everything before it.
std::string_view FileNameOf(std::string_view path);
std::string_view FolderOf(std::string_view path);
// The components of a path, in order, without empty ones.
std::vector<std::string_view> Components(std::string_view path);

// A name Windows keeps for a device, in any folder, with any extension, in any
// letter case, with trailing dots or blanks: CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, CONIN$, CONOUT$.
bool IsWindowsDeviceName(std::string_view name);
// Whether every system takes `name` as one name, meaning the same: no separator
// of any of them (/ \), nothing Windows refuses or reads otherwise (: * ? " < > |,
// a control character, a trailing dot or blank, a device's name), and not . or ..
bool IsPortableName(std::string_view name);
