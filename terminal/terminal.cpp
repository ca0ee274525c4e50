#include "terminal.h"

#include <unistd.h>

#include <cerrno>

#include "conversion.h"
#include "format.h"
#include "file_system.h"
#include "info.h"
#include "lines.h"
#include "naming.h"
#include "signals.h"
#include "text_output.h"
#include "terminal_texts.h"
#include "batch.h"

namespace {

bool AnswersYes(const std::string& answer) {
  std::string lower;
  for (char c : answer) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "yes";
}

}  // namespace

Terminal::Terminal(Edition edition, const Options& options)
    : edition_(edition),
      options_(options),
      console_(!options.quiet && !options.info && ::isatty(STDERR_FILENO) == 1),
      answers_(STDIN_FILENO) {
  std::error_code error;
  startFolder_ = std::filesystem::current_path(error);
}

void Terminal::Show(const Outcome& outcome) {
  if (outcome.kind == OutcomeKind::Done) {
    const Texts& finished = TextsOf(CoreText::Finished);
    WriteText(STDERR_FILENO,
              std::string(finished.caption) + ": " + std::string(finished.In(edition_)) + "\n");
    return;
  }
  WriteText(STDERR_FILENO,
            std::string(CaptionOf(outcome)) + ": " + Describe(outcome, edition_) + "\n");
}

// Asks until the answer is a line that can be a name, or the input ends. A typed
// answer ends its line on a terminal; elsewhere nothing is echoed, so a line
// feed follows, as it does at the end of input.
Answer Terminal::Ask(std::string_view question) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  for (;;) {
    WriteText(STDERR_FILENO, question);
    Answer answer = answers_.Read();
    if (!terminal || answer.kind == AnswerKind::End) WriteText(STDERR_FILENO, "\n");
    if (answer.kind != AnswerKind::Invalid) return answer;
  }
}

// The save dialog's part: a typed name that exists is agreed to here, unless the
// ".wav" rule will change it, which the core then asks about.
std::optional<std::string> Terminal::AskOutputPath() {
  for (;;) {
    const Answer name = Ask(std::string(TextOf(TerminalText::Prompt).In(edition_)) + ": ");
    if (name.kind == AnswerKind::End || name.text.empty()) return std::nullopt;
    const std::string path = (startFolder_ / name.text).lexically_normal().string();
    FileStatus status;
    InspectPath(path, true, status);
    if (status.kind == FileKind::Folder) continue;
    InspectPath(path, false, status);
    if (GetsWaveExtension(path) || status.kind == FileKind::Missing || ConfirmReplace(path)) {
      return path;
    }
  }
}

// The end of input counts as no.
bool Terminal::ConfirmReplace(const std::string& path) {
  const Answer answer = Ask(Format(TextsOf(CoreText::ConfirmReplace).In(edition_), {path}) +
                            std::string(TextOf(TerminalText::OverwriteSuffix).In(edition_)));
  return answer.kind == AnswerKind::Line && AnswersYes(answer.text);
}

void Terminal::Notice(const Outcome& warning) {
  if (!options_.quiet) console_.Line(WarningLines(warning.path, warning, edition_));
}

void Terminal::Started(const BatchStart& start) {
  start_ = start;
  began_ = std::chrono::steady_clock::now();
}

void Terminal::Finished(const ItemReport& item) {
  const Outcome& outcome = *item.outcome;
  // -o - into a pipe that nobody reads any more.
  if (outcome.error == EPIPE && outcome.path == "-") EndByBrokenPipe();
  if (outcome.kind == OutcomeKind::Failed) {
    console_.Line(FailureLine(item.source, outcome, edition_));
  } else if (!options_.quiet) {
    const std::string warnings = WarningLines(item.source, outcome, edition_);
    if (!warnings.empty()) console_.Line(warnings);
  }
}

void Terminal::Tick() {
  if (!console_.ShowsProgress() || start_.progress == nullptr) return;
  ProgressState state;
  state.filesDone = start_.progress->FilesDone();
  state.filesTotal = start_.files;
  state.bytesDone = start_.progress->BytesDone();
  state.bytesTotal = start_.bytes;
  state.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  state.current = std::string(start_.progress->Current());
  console_.Progress(ProgressLine(state, console_.Columns(), edition_));
}

void Terminal::Summary(const Counts& counts) {
  console_.EraseProgress();
  start_.progress = nullptr;
  if (counts.diskFull && counts.notTried > 0) console_.Line(DiskFullLine(counts, edition_));
  if (!options_.quiet) console_.Line(SummaryLine(counts, edition_));
}

void Terminal::Inspected(const InspectReport& report) {
  if (report.checked == nullptr) {
    if (options_.json) {
      WriteText(STDOUT_FILENO, JsonError(report.source, *report.outcome, edition_));
    } else {
      WriteText(STDERR_FILENO, FailureLine(report.source, *report.outcome, edition_));
    }
    return;
  }
  const CheckedSource& source = *report.checked;
  if (options_.json) {
    WriteText(STDOUT_FILENO, InfoJson(source));
  } else {
    WriteText(STDOUT_FILENO, (firstInfo_ ? "" : "\n") + InfoText(source));
    firstInfo_ = false;
  }
  if (!options_.quiet) {
    Outcome warnings;
    warnings.path = source.path;
    warnings.missingBytes = source.missingBytes();
    warnings.zeroRate = source.zeroRate();
    WriteText(STDERR_FILENO, WarningLines(report.source, warnings, edition_));
  }
}
