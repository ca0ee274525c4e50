// The page as the core's front end: every question is settled before the run
// (the outputs go to a fresh place, where no name is taken), and everything the
// driver tells goes to the page as one JSON message, its texts the core's in the
// page's edition, each name as the page knows it. A cancel from the page is seen
// at each tick.
//
//   PageFrontEnd page(Edition::Japanese);
//   request.storage = &storage;
//   int status = RunBatch(request, page, &page.cancel);
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "estimate.h"
#include "frontend.h"

// Where a run puts what the page gives it: each file or folder the user gave in
// a folder of its own below /in (/in/ROOT/), so that two of one name stay two,
// and the outputs below /out.
inline constexpr std::string_view kOutputRoot = "/out";
// Where `path` of the file or folder given as `root` lies.
std::string SourcePath(int root, std::string_view path);
// `path` below /in or /out, as the page names it (below what the user gave); any
// other path as it is.
std::string PageName(std::string_view path);

class PageFrontEnd final : public FrontEnd {
 public:
  explicit PageFrontEnd(Edition edition) : edition_(edition) {}

  std::atomic<bool> cancel{false};

  void Checking(std::size_t sources) override;
  void Notice(const Outcome& warning) override;
  void Fatal(const Outcome& failure) override;
  void Planned(const ItemReport& item) override;
  void Started(const BatchStart& start) override;
  void Finished(const ItemReport& item) override;
  void Tick(const ProgressView& progress) override;
  void Summary(const Counts& counts) override;

 private:
  const Edition edition_;
  std::string planned_;  // the items planned, a JSON array's members, told with the start
  BatchStart start_;
  std::chrono::steady_clock::time_point began_{};
  Estimate estimate_;
};
