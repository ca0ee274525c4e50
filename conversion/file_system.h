// What the planner and the front ends ask of the file system by path, and the
// spelling of paths.
//
//   FileStatus status;
//   if (SystemError error = InspectPath(path, /*followLinks=*/true, status)) ...
//   ForEachEntry(folder, [](const FolderEntry& entry) { ... });
//
// Paths are UTF-8 text; the Windows build works on their UTF-16 names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "file.h"

// What `path` names, links followed or not; kind Missing, and no error, when
// nothing has that name.
SystemError InspectPath(const std::string& path, bool followLinks, FileStatus& status);

struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // the entry itself: Link for a symbolic link
  // What it names, a link followed: its kind (Missing for a dangling link), and
  // for a regular file its identity and size.
  FileStatus target;
};

// Shows `visit` each entry of a folder, without "." and "..", in no particular
// order; nothing is held but the entry at hand, however large the folder. Without
// `identify`, a regular file's identity may be left unknown where telling it
// costs a look of its own (Windows).
SystemError ForEachEntry(const std::string& path, bool identify,
                         const std::function<void(const FolderEntry&)>& visit);

// Shows `visit` the name of each entry of a folder, and nothing else: a listing
// without a look at each entry.
SystemError ForEachName(const std::string& path,
                        const std::function<void(std::string_view)>& visit);

// The separator the system writes between a folder and a name.
extern const char kPathSeparator;
bool IsPathSeparator(char c);
// `folder` and `name` joined by one separator; an empty folder gives the name.
std::string JoinPath(std::string_view folder, std::string_view name);
// The last component of a path, and everything before it.
std::string_view FileNameOf(std::string_view path);
std::string_view FolderOf(std::string_view path);
// A key under which two spellings of one name compare equal: the name itself,
// and on Windows, whose names ignore letter case, the name in upper case.
std::string NameKey(std::string_view name);
// `path` made absolute against the current folder, unchanged otherwise.
std::string AbsolutePath(const std::string& path);
