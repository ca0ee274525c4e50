// The terminal program's front end: how the core's runs look on a terminal.
//
// The single run: messages on standard error as "Caption: text"; the output name
// and the overwrite question answered on standard input, which need not be a
// terminal. The batch: one line on standard error per failure and warning, a
// progress line where standard error is a terminal, and a summary; with --json
// one object per source on standard output, with -v one line per output, and in
// a dry run one line per source on standard output. --info: each header on
// standard output, as text or JSON. Names in human lines are shown escaped.
//
//   Terminal terminal(edition, options);
//   return RunSingle(source, request, terminal);
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "answers.h"
#include "console.h"
#include "estimate.h"
#include "frontend.h"
#include "options.h"

class Terminal final : public FrontEnd {
 public:
  Terminal(Edition edition, const Options& options);

  void Show(const Outcome& outcome) override;
  std::optional<std::string> AskOutputPath() override;
  bool ConfirmReplace(const std::string& path) override;

  void Notice(const Outcome& warning) override;
  void Fatal(const Outcome& failure) override;
  void Started(const BatchStart& start) override;
  void Finished(const ItemReport& item) override;
  void Tick(const ProgressView& progress) override;
  void Summary(const Counts& counts) override;

  void Inspected(const InspectReport& report) override;

  // On SIGINT or SIGTERM, from the signal thread: what the batch had done.
  void Interrupted(long long status);

 private:
  Answer Ask(std::string_view question);
  std::string ResultJson(std::string_view file, const std::string& output, const Outcome& outcome,
                         std::string_view status) const;
  std::string DryRunLine(const ItemReport& item) const;
  // Under countsLock_: the summary line, with the outputs refused for existing.
  void TellExisting(const std::string& summary);

  const Edition edition_;
  const Options& options_;
  Console console_;
  AnswerReader answers_;
  std::filesystem::path startFolder_;  // where relative answers are taken from
  BatchStart start_;
  std::chrono::steady_clock::time_point began_{};
  Estimate estimate_;
  bool firstInfo_ = true;
  // Counted as the items finish, for a summary on the signal thread.
  std::atomic<bool> running_{false};
  std::mutex countsLock_;
  Counts counts_;
  // Under countsLock_: the outputs refused for existing, told at the end, the
  // one's line or their count.
  std::size_t existing_ = 0;
  std::string existingLine_;
};
