// The spelling of paths, the same on every system but for the separators.
#include "file_system.h"

namespace {

std::size_t LastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && !IsPathSeparator(joined.back())) joined += kPathSeparator;
  joined.append(name);
  return joined;
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t at = LastSeparator(path);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view FolderOf(std::string_view path) {
  std::size_t at = LastSeparator(path);
  if (at == std::string_view::npos) return {};
  // The root keeps its separator: the folder of "/a" is "/", not "".
  while (at > 0 && IsPathSeparator(path[at - 1])) --at;
  return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}
