#include "terminal.h"

#include "display.h"
#include "format.h"
#include "info.h"
#include "lines.h"
#include "run.h"
#include "system.h"
#include "terminal_texts.h"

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
      console_(!options.quiet && !options.info && !options.dryRun && IsTerminal(Stream::Error)) {
  std::error_code error;
  startFolder_ = std::filesystem::current_path(error);
}

void Terminal::Show(const Outcome& outcome) {
  if (outcome.kind == OutcomeKind::Done) {
    const Texts& finished = TextsOf(CoreText::Finished);
    WriteText(Stream::Error,
              std::string(finished.caption) + ": " + std::string(finished.In(edition_)) + "\n");
    return;
  }
  WriteText(Stream::Error,
            std::string(CaptionOf(outcome)) + ": " + Describe(outcome, edition_, Shown) + "\n");
}

// Asks until the answer is a line that can be a name, or the input ends. A typed
// answer ends its line on a terminal; elsewhere nothing is echoed, so a line
// feed follows, as it does at the end of input.
Answer Terminal::Ask(std::string_view question) {
  const bool terminal = IsTerminal(Stream::Input);
  for (;;) {
    WriteText(Stream::Error, question);
    Answer answer = answers_.Read();
    if (!terminal || answer.kind == AnswerKind::End) WriteText(Stream::Error, "\n");
    if (answer.kind != AnswerKind::Invalid) return answer;
  }
}

// The save dialog's part: a typed name that exists is agreed to here, unless the
// ".wav" rule will change it, which the core then asks about.
std::optional<std::string> Terminal::AskOutputPath() {
  for (;;) {
    const Answer name = Ask(std::string(TextOf(TerminalText::Prompt).In(edition_)) + ": ");
    if (name.kind == AnswerKind::End || name.text.empty()) return std::nullopt;
    const std::string path =
        (startFolder_ / std::filesystem::u8path(name.text)).lexically_normal().u8string();
    if (KindOfPath(path) == PathKind::Folder) continue;
    // A name the ".wav" rule changes is asked about by the core, if at all.
    if (DestinationFor(path) != path || KindOfPath(path, false) == PathKind::Missing ||
        ConfirmReplace(path)) {
      return path;
    }
  }
}

// The end of input counts as no.
bool Terminal::ConfirmReplace(const std::string& path) {
  const Answer answer = Ask(Format(TextsOf(CoreText::ConfirmReplace).In(edition_), {Shown(path)}) +
                            std::string(TextOf(TerminalText::OverwriteSuffix).In(edition_)));
  return answer.kind == AnswerKind::Line && AnswersYes(answer.text);
}

// A name the walk did not take: no source, but told once all the same.
void Terminal::Notice(const Outcome& warning) {
  if (options_.json) console_.Output(ResultJson(warning.path, {}, warning, "ignored"));
  if (!options_.quiet) console_.Line(WarningLines(warning.path, warning, edition_));
}

void Terminal::Fatal(const Outcome& failure) {
  console_.Line("rsd_conv: " + std::string(CaptionOf(failure)) + ": " +
                Describe(failure, edition_, Shown) + "\n");
}

void Terminal::Started(const BatchStart& start) {
  // Several files, or workers: an interrupt tells what was done.
  if (start.toConvert > 1 || start.jobs > 1) EnsureSignalCleanup();
  start_ = start;
  began_ = std::chrono::steady_clock::now();
  running_ = true;
}

std::string Terminal::ResultJson(std::string_view file, const std::string& output,
                                 const Outcome& outcome, std::string_view status) const {
  std::string json = "{\"file\": " + JsonString(file);
  if (!output.empty()) json += ", \"output\": " + JsonString(output);
  json += ", \"status\": \"" + std::string(status) + "\"";
  if (outcome.kind == OutcomeKind::Failed) {
    json += ", \"error\": " + JsonMessage(outcome.cause, Describe(outcome, edition_));
  }
  if (!WarningsOf(outcome).empty()) json += ", \"warnings\": " + JsonWarnings(outcome, edition_);
  return json + "}\n";
}

std::string Terminal::DryRunLine(const ItemReport& item) const {
  const Outcome& outcome = *item.outcome;
  std::string line = Shown(item.source);
  if (!item.output.empty()) line += " -> " + Shown(item.output);
  if (outcome.kind == OutcomeKind::Failed) {
    return line + ": " + std::string(CaptionOf(outcome)) + ": " +
           Describe(outcome, edition_, Shown) + "\n";
  }
  return line + ": " + std::string(StatusWord(outcome, true)) + "\n";
}

void Terminal::Finished(const ItemReport& item) {
  const Outcome& outcome = *item.outcome;
  // -o - into a pipe that nobody reads any more.
  if (IsBrokenPipe(outcome.error) && outcome.path == "-") EndByBrokenPipe();
  const bool exists = outcome.kind == OutcomeKind::Failed && outcome.cause == Cause::Exists;
  {
    std::lock_guard<std::mutex> lock(countsLock_);
    counts_.Add(outcome);
    // A rerun over outputs that exist would bury the other failures: those are
    // told at the end, in one line (-q, failures only, tells each as any other).
    if (exists && existing_++ == 0) existingLine_ = FailureLine(item.source, outcome, edition_);
  }
  if (options_.json) {
    console_.Output(
        ResultJson(item.source, item.output, outcome, StatusWord(outcome, options_.dryRun)));
  }
  if (options_.dryRun) {
    // The JSON on standard output, the failures on standard error, as in a run.
    if (!options_.json) {
      WriteText(Stream::Output, DryRunLine(item));
    } else if (outcome.kind == OutcomeKind::Failed) {
      console_.Line(FailureLine(item.source, outcome, edition_));
    }
    return;
  }
  if (outcome.kind == OutcomeKind::Failed) {
    if (!exists || options_.quiet) console_.Line(FailureLine(item.source, outcome, edition_));
    return;
  }
  if (options_.quiet) return;
  std::string lines = WarningLines(item.source, outcome, edition_);
  if (options_.verbose && outcome.kind == OutcomeKind::Done) {
    lines = Shown(item.source) + " -> " + Shown(item.output) + "\n" + lines;
  }
  if (!lines.empty()) console_.Line(lines);
}

void Terminal::Tick(const ProgressView& progress) {
  if (!console_.ShowsProgress()) return;
  ProgressState state;
  state.filesDone = progress.filesDone;
  state.filesTotal = start_.files;
  state.bytesDone = progress.bytesDone;
  state.bytesTotal = start_.bytes;
  estimate_.Update(std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(),
                   state.filesDone, state.bytesDone);
  state.rate = estimate_.Rate();
  state.secondsLeft =
      estimate_.SecondsLeft(state.filesTotal - std::min(state.filesDone, state.filesTotal),
                            state.bytesTotal - std::min(state.bytesDone, state.bytesTotal));
  state.current = progress.current;
  console_.Progress(ProgressLine(state, console_.Columns(), edition_));
}

void Terminal::Summary(const Counts& counts) {
  running_ = false;
  if (options_.json) console_.Output(SummaryJson(counts, StatusOf(counts)));
  console_.EraseProgress();
  if (counts.diskFull && counts.notTried > 0) console_.Line(DiskFullLine(counts, edition_));
  if (options_.quiet) return;
  std::lock_guard<std::mutex> lock(countsLock_);
  TellExisting(SummaryLine(counts, edition_));
}

// The outputs refused for existing, around the summary: the one named before it
// and the hint after; more counted after it, with the hint. A dry run has named
// each on its own line.
void Terminal::TellExisting(const std::string& summary) {
  const bool one = existing_ == 1 && !options_.dryRun;
  if (one) console_.Line(existingLine_);
  console_.Line(summary);
  if (existing_ == 0) return;
  if (one || options_.dryRun) {
    console_.Line("rsd_conv: " + std::string(TextOf(TerminalText::HintExisting).In(edition_)) +
                  "\n");
    return;
  }
  const Texts& existing = TextOf(TerminalText::ExistingOutputs);
  console_.Line("rsd_conv: " + std::string(existing.caption) + ": " +
                Format(existing.In(edition_), {existing_}) + "\n");
}

void Terminal::Interrupted(long long status) {
  if (!running_) return;
  Counts counts;
  {
    std::lock_guard<std::mutex> lock(countsLock_);
    counts = counts_;
  }
  const std::size_t told = counts.converted + counts.skipped + counts.failed;
  counts.notTried = start_.files > told ? start_.files - told : 0;
  counts.cancelled = true;
  if (options_.json) console_.Output(SummaryJson(counts, status));
  if (options_.quiet) return;
  console_.EraseProgress();
  std::lock_guard<std::mutex> lock(countsLock_);
  TellExisting(SummaryLine(counts, edition_));
}

void Terminal::Inspected(const InspectReport& report) {
  if (report.described == nullptr) {
    if (options_.json) {
      WriteText(Stream::Output, JsonError(report.source, *report.outcome, edition_));
    } else {
      WriteText(Stream::Error, FailureLine(report.source, *report.outcome, edition_));
    }
    return;
  }
  const SourceDescription& source = *report.described;
  if (options_.json) {
    WriteText(Stream::Output, InfoJson(source));
  } else {
    WriteText(Stream::Output, (firstInfo_ ? "" : "\n") + InfoText(source));
    firstInfo_ = false;
  }
  if (!options_.quiet) {
    // Nothing was converted: what a conversion would fill, and a rate of 0.
    Outcome looked;
    looked.path = source.path;
    looked.missingBytes = source.missingBytes;
    std::string lines;
    if (source.missingBytes > 0) {
      lines += WarningLine(report.source, Cause::WouldBeFilled, looked, edition_);
    }
    if (source.sampleRate == 0 || source.byteRate == 0) {
      lines += WarningLine(report.source, Cause::ZeroRate, looked, edition_);
    }
    WriteText(Stream::Error, lines);
  }
}
