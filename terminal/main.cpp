// rsd_conv for a terminal: the one argument is the command tail; messages go
// to standard error as "Caption: text"; the output name and the overwrite
// questions are answered on standard input, which need not be a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "answers.h"
#include "converter.h"
#include "file_system.h"
#include "messages.h"
#include "signals.h"

namespace {

std::filesystem::path startDirectory;
AnswerReader answers(STDIN_FILENO);

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// A closed standard descriptor would be taken by the next file opened, so that
// answers were read from the source or messages written into the output.
void OpenClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != descriptor) ::close(opened);
    }
  }
}

// Asks until the answer is a line that can be a name, or the input ends.
Answer Ask(std::string_view question) {
  for (;;) {
    Write(stderr, question);
    Answer answer = answers.Read();
    if (answer.kind != AnswerKind::Invalid) return answer;
  }
}

bool AnswersYes(const std::string& answer) {
  std::string lower;
  for (char c : answer) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "yes";
}

// The overwrite question; the end of input counts as no.
bool AskOverwrite(const std::string& path) {
  const MessageCatalogue& texts = Messages();
  const Answer answer = Ask(WithPath(texts.confirmOverwrite.text, path) +
                            std::string(texts.overwriteSuffix));
  return answer.kind == AnswerKind::Line && AnswersYes(answer.text);
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& caption) {
  Write(stderr, caption + ": " + text + "\n");
}

std::optional<std::string> AskOutputPath() {
  for (;;) {
    const Answer name = Ask(std::string(Messages().dialogTitle) + ": ");
    if (name.kind == AnswerKind::End || name.text.empty()) return std::nullopt;
    const std::string path = (startDirectory / name.text).lexically_normal().string();
    if (!PathExists(path) || AskOverwrite(path)) return path;
  }
}

bool ConfirmOverwrite(const std::string& path) { return AskOverwrite(path); }

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  StartSignalCleanup();
  const MessageCatalogue& texts = Messages();
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    Write(stdout, std::string(texts.usage.caption) + ": " + std::string(texts.usage.text) + "\n");
    return 0;
  }
  if (argc == 2 && first == "--version") {
    Write(stdout, std::string(texts.title) + "\n");
    return 0;
  }
  std::error_code error;
  startDirectory = std::filesystem::current_path(error);
  return RunConverter(argc == 2 ? first : std::string());
}
