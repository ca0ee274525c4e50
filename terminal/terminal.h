// The terminal program's front end: how the core's runs look on a terminal.
//
// The single run: messages on standard error as "Caption: text"; the output name
// and the overwrite question answered on standard input, which need not be a
// terminal. The batch: one line on standard error per failure and warning, a
// progress line where standard error is a terminal, and a summary. --info: each
// header on standard output, as text or JSON.
//
//   Terminal terminal(edition, options);
//   return RunSingle(source, request, terminal);
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "answers.h"
#include "console.h"
#include "frontend.h"
#include "options.h"

class Terminal final : public FrontEnd {
 public:
  Terminal(Edition edition, const Options& options);

  void Show(const Outcome& outcome) override;
  std::optional<std::string> AskOutputPath() override;
  bool ConfirmReplace(const std::string& path) override;

  void Notice(const Outcome& warning) override;
  void Started(const BatchStart& start) override;
  void Finished(const ItemReport& item) override;
  void Tick() override;
  void Summary(const Counts& counts) override;

  void Inspected(const InspectReport& report) override;

 private:
  Answer Ask(std::string_view question);

  const Edition edition_;
  const Options& options_;
  Console console_;
  AnswerReader answers_;
  std::filesystem::path startFolder_;  // where relative answers are taken from
  BatchStart start_;
  std::chrono::steady_clock::time_point began_{};
  bool firstInfo_ = true;
};
