// What the planner and the front ends ask of the file system: what a path
// names, a folder's entries, making folders, and spelling paths.
//
//   PathInfo info = InspectPath(path);             // links followed
//   if (info.kind == PathKind::Folder) ForEachEntry(path, [](const FolderEntry& e) { ... });
//
// Paths are UTF-8 text; the Windows build works on their UTF-16 names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"

enum class PathKind { Missing, Regular, Folder, Other };

struct PathInfo {
  PathKind kind = PathKind::Missing;
  FileIdentity identity;
  std::uint64_t size = 0;
  SystemError error = 0;  // why it could not be inspected; 0 when it simply does not exist
};

// What `path` names, symbolic links followed.
PathInfo InspectPath(const std::string& path);
// Whether the name is taken (a dangling symbolic link counts).
bool PathExists(const std::string& path);

struct FolderEntry {
  std::string name;
  // Regular for a file or a link to one; Folder only for a folder itself, so that
  // a walk never follows a link into another folder; Other for the rest.
  PathKind kind = PathKind::Other;
  // What a regular entry is, where the listing tells it without another look.
  bool inspected = false;
  FileIdentity identity;
  std::uint64_t size = 0;
};

// Shows `visit` each entry of a folder, without "." and "..", in no particular
// order; nothing is held but the entry at hand, however large the folder.
SystemError ForEachEntry(const std::string& path,
                         const std::function<void(const FolderEntry&)>& visit);
// Makes the folder and the folders above it that are missing.
SystemError MakeFolders(const std::string& path);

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
