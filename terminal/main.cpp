// rsd_conv for a terminal: the one argument is the command tail; messages go
// to standard error as "Caption: text"; the output name and the overwrite
// questions are answered on standard input, which need not be a terminal.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "converter.h"
#include "file.h"
#include "messages.h"

namespace {

std::filesystem::path startDirectory;

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// One line of standard input without its line feed and one carriage return before it.
std::optional<std::string> ReadAnswer() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool AnswersYes(const std::string& answer) {
  std::string lower;
  for (char c : answer) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "yes";
}

// Asks the overwrite question; nothing at the end of input.
std::optional<bool> AskOverwrite(const std::string& path) {
  Write(stderr, WithPath(kMessages.confirmOverwrite.text, path) + " [y/N]: ");
  const std::optional<std::string> answer = ReadAnswer();
  if (!answer) return std::nullopt;
  return AnswersYes(*answer);
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& caption) {
  Write(stderr, caption + ": " + text + "\n");
}

std::optional<std::string> AskOutputPath() {
  for (;;) {
    Write(stderr, std::string(kMessages.dialogTitle) + ": ");
    const std::optional<std::string> name = ReadAnswer();
    if (!name || name->empty()) return std::nullopt;
    const std::string path = (startDirectory / *name).lexically_normal().string();
    if (!PathExists(path)) return path;
    const std::optional<bool> replace = AskOverwrite(path);
    if (!replace) return std::nullopt;
    if (*replace) return path;
  }
}

bool ConfirmOverwrite(const std::string& path) { return AskOverwrite(path).value_or(false); }

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    Write(stdout,
          std::string(kMessages.usage.caption) + ": " + std::string(kMessages.usage.text) + "\n");
    return 0;
  }
  if (argc == 2 && first == "--version") {
    Write(stdout, std::string(kMessages.title) + "\n");
    return 0;
  }
  std::error_code error;
  startDirectory = std::filesystem::current_path(error);
  return RunConverter(argc == 2 ? first : std::string());
}
