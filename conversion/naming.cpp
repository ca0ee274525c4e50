/*
 * Derives output names and recognises .pcm names by string work alone, without touching a file.
 */
#include "naming.h"

#include "paths.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string OutputNameFor(std::string_view sourceName) {
  const std::size_t dot = sourceName.rfind('.');
  // A leading dot starts no extension, so ".pcm" becomes ".pcm.wav", while "a.b.pcm" becomes
  // "a.b.wav".
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? sourceName : sourceName.substr(0, dot);
  return std::string(stem) + ".wav";
}

bool GetsWaveExtension(std::string_view path) {
  return FileNameOf(path).find('.') == std::string_view::npos;
}

std::string WithWaveExtension(std::string_view path) {
  return GetsWaveExtension(path) ? std::string(path) + ".wav" : std::string(path);
}

bool IsPcmName(std::string_view name) {
  // Without this, size() - 4 would wrap round for a shorter name and substr would throw.
  if (name.size() < 4) return false;
  const std::string_view end = name.substr(name.size() - 4);
  return end[0] == '.' && Lower(end[1]) == 'p' && Lower(end[2]) == 'c' && Lower(end[3]) == 'm';
}
