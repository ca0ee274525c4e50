// What follows from the platform's separators, the same on every system.
#include "paths.h"

namespace {

// Splits and joins paths purely as text, and judges single names by fixed rules. FileNameOf and
// FolderOf both cut where LastSeparator, scanning back from the end, finds a separator, or handle
// its npos. The views returned point into the caller's text, which must outlive them.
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
  // A trailing separator leaves an empty name: "a/b/" gives "".
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view FolderOf(std::string_view path) {
  std::size_t at = LastSeparator(path);
  if (at == std::string_view::npos) return {};
  // The root keeps its separator: the folder of "/a" is "/", not "".
  while (at > 0 && IsPathSeparator(path[at - 1])) --at;
  // For "a//b", `at` steps from 2 to 1, giving "a"; for "//a" it reaches 0, giving "/".
  return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool IsWindowsDeviceName(std::string_view name) {
  // Cut at the first dot, so "nul.tar.gz" is tested as "nul".
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  // The length test keeps COM10 out and makes stem[3] valid to read.
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool IsPortableName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;  // . and .. too
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would otherwise be negative and refused as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return !IsWindowsDeviceName(name);
}
