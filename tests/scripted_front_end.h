// A scripted front end for the tests that drive the core's runs: it records
// every message, question and finished item, and answers from queues, so tests
// see exactly what a person would have seen, in the words of one edition.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "frontend.h"
#include "messages.h"

class ScriptedFrontEnd final : public FrontEnd {
 public:
  explicit ScriptedFrontEnd(Edition edition = Edition::Japanese) : edition(edition) {}

  Edition edition;
  std::vector<std::string> events;               // "Caption|text", "ask", "confirm|path", ...
  std::deque<std::optional<std::string>> paths;  // answers to the output question; empty: cancel
  std::deque<bool> confirmations;                // answers to ConfirmReplace; empty: no
  std::optional<std::string> folder;             // the answer to AskOutputFolder
  ExistingChoice existing = ExistingChoice::Cancel;
  std::function<void()> atQuestion;  // looks at the disk while a dialog asks for a place
  std::function<void()> atConfirm;   // ... and while the overwrite question waits
  // The batch: each finished source's "CAPTION|text" or "converted", by its path.
  std::map<std::string, std::string> finished;
  std::vector<std::string> order;  // the sources in the order they finished
  std::vector<std::string> notices;
  std::optional<Counts> summary;
  BatchStart start;
  std::size_t ticks = 0;
  ProgressView last;                                  // what the last tick showed
  std::function<void(const ItemReport&)> atFinished;  // under the batch's lock

  void Show(const Outcome& outcome) override {
    if (outcome.kind == OutcomeKind::Done) {
      const Texts& done = TextsOf(CoreText::Finished);
      events.push_back(std::string(done.caption) + "|" + std::string(done.In(edition)));
    } else {
      events.push_back(std::string(CaptionOf(outcome)) + "|" + Describe(outcome, edition));
    }
  }
  std::optional<std::string> AskOutputPath() override {
    events.push_back("ask");
    if (atQuestion) atQuestion();
    if (paths.empty()) return std::nullopt;
    std::optional<std::string> path = paths.front();
    paths.pop_front();
    return path;
  }
  bool ConfirmReplace(const std::string& path) override {
    events.push_back("confirm|" + path);
    if (atConfirm) atConfirm();
    if (confirmations.empty()) return false;
    const bool answer = confirmations.front();
    confirmations.pop_front();
    return answer;
  }
  std::optional<std::string> AskOutputFolder(const std::string& from) override {
    events.push_back("folder|" + from);
    if (atQuestion) atQuestion();
    return folder;
  }
  ExistingChoice AskAboutExisting(const std::vector<std::string>& names) override {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    events.push_back("existing|" + joined);
    return existing;
  }
  void Notice(const Outcome& warning) override {
    notices.push_back(DescribeWarning(warning.cause, warning, edition));
  }
  void Started(const BatchStart& batch) override { start = batch; }
  void Finished(const ItemReport& item) override {
    const Outcome& outcome = *item.outcome;
    std::string seen = outcome.kind == OutcomeKind::Done      ? "converted"
                       : outcome.kind == OutcomeKind::Skipped ? "skipped"
                                                              : "";
    if (outcome.kind == OutcomeKind::Failed) {
      seen = std::string(CaptionOf(outcome)) + "|" + Describe(outcome, edition);
    }
    for (const Cause warning : WarningsOf(outcome)) {
      seen += "|" + DescribeWarning(warning, outcome, edition);
    }
    finished[std::string(item.source)] = seen;
    order.emplace_back(item.source);
    if (atFinished) atFinished(item);
  }
  void Tick(const ProgressView& progress) override {
    ++ticks;
    last = progress;
  }
  void Summary(const Counts& counts) override { summary = counts; }
};
