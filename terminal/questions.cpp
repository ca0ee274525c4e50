#include "questions.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "answers.h"
#include "converter.h"
#include "file_system.h"
#include "messages.h"
#include "text_output.h"

namespace {

std::filesystem::path startFolder;
AnswerReader answers(STDIN_FILENO);

// Asks until the answer is a line that can be a name, or the input ends. A typed
// answer ends its line on a terminal; elsewhere nothing is echoed, so a line
// feed follows, as it does at the end of input.
Answer Ask(std::string_view question) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  for (;;) {
    WriteText(STDERR_FILENO, question);
    Answer answer = answers.Read();
    if (!terminal || answer.kind == AnswerKind::End) WriteText(STDERR_FILENO, "\n");
    if (answer.kind != AnswerKind::Invalid) return answer;
  }
}

bool AnswersYes(const std::string& answer) {
  std::string lower;
  for (char c : answer) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "yes";
}

}  // namespace

void StartQuestions() {
  std::error_code error;
  startFolder = std::filesystem::current_path(error);
}

void ShowMessage(const std::string& text, const std::string& caption) {
  WriteText(STDERR_FILENO, caption + ": " + text + "\n");
}

std::optional<std::string> AskOutputPath() {
  for (;;) {
    const Answer name = Ask(std::string(Messages().dialogTitle) + ": ");
    if (name.kind == AnswerKind::End || name.text.empty()) return std::nullopt;
    const std::string path = (startFolder / name.text).lexically_normal().string();
    if (InspectPath(path).kind == PathKind::Folder) continue;
    // A name without a dot gets ".wav": that name is the one asked about, by the driver.
    if (path.find('.') == std::string::npos || !PathExists(path) || ConfirmOverwrite(path)) {
      return path;
    }
  }
}

// The end of input counts as no.
bool ConfirmOverwrite(const std::string& path) {
  const MessageCatalogue& texts = Messages();
  const Answer answer =
      Ask(WithPath(texts.confirmOverwrite.text, path) + std::string(texts.overwriteSuffix));
  return answer.kind == AnswerKind::Line && AnswersYes(answer.text);
}
