/*
 * Carries out a command line without asking anything and turns the result into an exit status. An
 * output of "-" takes a short path that streams one source; otherwise the sources become a plan,
 * and RunBatch works through it while a Reporter tells failures, warnings and progress. The plan
 * and the progress counters are shared by reference, so both have to outlive the Reporter. The
 * summary is printed after RunBatch has returned its counts.
 */
#include "unattended.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "batch.h"
#include "console.h"
#include "conversion.h"
#include "converter.h"
#include "lines.h"
#include "messages.h"
#include "plan.h"

namespace {

class Reporter final : public BatchObserver {
 public:
  Reporter(const Plan& plan, const Options& options, const BatchProgress& progress)
      : plan_(plan),
        quiet_(options.quiet),
        texts_(Messages()),
        progress_(progress),
        console_(!options.quiet && ::isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}

  void Finished(std::size_t, const PlannedItem& item, const Outcome& outcome) override {
    // Failures are told even with -q; warnings are not. An outcome that is neither Failed nor
    // Done, such as a skipped item, prints nothing and shows up only in the counts.
    if (outcome.kind == OutcomeKind::Failed) {
      console_.Line(FailureLine(std::string(item.source), outcome, texts_));
    } else if (outcome.kind == OutcomeKind::Done && !quiet_) {
      const std::string warnings =
          WarningLines(std::string(item.source), outcome.missingBytes, outcome.zeroRate, texts_);
      if (!warnings.empty()) console_.Line(warnings);
    }
  }

  void Tick() override {
    if (!console_.ShowsProgress()) return;
    ProgressState state;
    state.filesDone = progress_.FilesDone();
    state.filesTotal = plan_.items.size();
    state.bytesDone = progress_.BytesDone();
    state.bytesTotal = plan_.totalBytes;
    state.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::size_t current = progress_.Current();
    // An index at or past the end of the plan stands for no current file, so the name is left
    // unset instead of reading beyond the items.
    if (current < plan_.items.size()) state.current = std::string(plan_.items[current].source);
    console_.Progress(ProgressLine(state, console_.Columns(), texts_));
  }

  void Summary(const BatchCounts& counts) {
    console_.EraseProgress();
    // Told even with -q, since a full disk also makes the run fail.
    if (counts.diskFull) console_.Line(DiskFullLine(counts, texts_));
    if (!quiet_) console_.Line(SummaryLine(counts, texts_));
  }

 private:
  const Plan& plan_;
  bool quiet_;
  const MessageCatalogue& texts_;
  const BatchProgress& progress_;
  Console console_;
  std::chrono::steady_clock::time_point start_;
};

unsigned Jobs(const Options& options, std::size_t toConvert) {
  // hardware_concurrency may return 0 when the number is unknown; the lower bound below turns that
  // into 1.
  unsigned jobs = options.jobs ? *options.jobs : std::thread::hardware_concurrency();
  // More workers than files, or than the system can run, only cost threads.
  jobs = std::min<unsigned>(std::max(jobs, 1u), 256);
  // With 8 processors and 3 files this gives 3; with nothing to convert it still gives 1, never 0.
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, toConvert)));
}

ExistingOutput ExistingFor(const Options& options) {
  // Force is looked at first and would win if both were set. With neither, an existing output is
  // refused.
  return options.force       ? ExistingOutput::Replace
         : options.noClobber ? ExistingOutput::Skip
                             : ExistingOutput::Refuse;
}

// -o -: the one source streamed to standard output.
int StreamToStandardOutput(const Options& options) {
  const MessageCatalogue& texts = Messages();
  Console console(false);
  const std::string& name = options.sources[0];
  CheckedSource source;
  Outcome outcome = OpenSource(name, source);
  // The source is streamed only if it opened; otherwise the failure from OpenSource is kept and
  // reported below.
  if (outcome.kind == OutcomeKind::Done) {
    const std::unique_ptr<CopyBuffer> buffer(new CopyBuffer);
    File out = StandardOutput();
    outcome = StreamConversion(source, out, "-", *buffer);
  }
  BatchCounts counts;
  if (outcome.kind == OutcomeKind::Failed) {
    console.Line(FailureLine(name, outcome, texts));
    counts.failed = 1;
  } else {
    counts.converted = 1;
    if (!options.quiet) {
      console.Line(WarningLines(name, outcome.missingBytes, outcome.zeroRate, texts));
    }
  }
  if (!options.quiet) console.Line(SummaryLine(counts, texts));
  return counts.failed ? kExitFailed : kExitConverted;
}

}  // namespace

int RunUnattended(const Options& options) {
  if (options.output && *options.output == "-") return StreamToStandardOutput(options);
  PlanOptions planOptions;
  planOptions.directory = options.directory;
  planOptions.output = options.output;
  planOptions.existing = ExistingFor(options);
  const Plan plan = MakePlan(options.sources, planOptions);

  BatchOptions batchOptions;
  batchOptions.jobs = Jobs(options, plan.toConvert);
  batchOptions.sync = options.sync;
  batchOptions.makeFolders = options.directory.has_value();
  // The batch follows the same rule for existing outputs that the plan was made with.
  batchOptions.existing = planOptions.existing;
  BatchProgress progress(batchOptions.jobs);
  Reporter reporter(plan, options, progress);
  const BatchCounts counts = RunBatch(plan, batchOptions, reporter, progress);
  reporter.Summary(counts);
  // A full disk fails the run even if no item was counted as failed.
  return counts.failed > 0 || counts.diskFull ? kExitFailed : kExitConverted;
}
