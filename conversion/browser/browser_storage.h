// The browser's store: a tree in memory whose files are the browser's File
// objects, read in the page's worker as the core asks (FileReaderSync, a window at
// a time), and whose outputs go to the page as they are written (worker.js keeps
// them in the browser's storage), each under its path below the output folder.
// There are no links, devices or standard streams, and one job at a time.
//
//   BrowserStorage storage("/out");
//   storage.AddFile("/in/0/game/se/a.PCM", size, 7);   // the 7th file the page gave
//   request.storage = &storage;
//   RunBatch(request, page, &cancel);
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "storage.h"

// Why an output's name is refused that some system would not take as it is.
inline constexpr SystemError kUnportableName = EINVAL;

class BrowserStorage final : public Storage {
 public:
  // Outputs go below `outputs`, made at the first output into it.
  explicit BrowserStorage(std::string outputs);
  ~BrowserStorage() override;

  // The file the page numbers `id`, of `size` bytes, at `path`, with the folders
  // above it.
  void AddFile(const std::string& path, std::uint64_t size, int id);

  SystemError Inspect(const std::string& path, bool followLinks, FileStatus& status) override;
  SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) override;
  SystemError OpenSource(const std::string& path, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) override;
  SystemError ResolveOutputPath(const std::string& path, OutputPath& resolved) override;
  SystemError OpenDirect(const std::string& path, bool truncate, const FileIdentity& source,
                         std::unique_ptr<PendingFile>& file) override;
  SystemError OpenStandardOutput(std::unique_ptr<PendingFile>& file, FileStatus& status) override;
  bool RefusesNewFile(SystemError) const override { return false; }
  std::string AbsolutePath(const std::string& path) override;
  StorageLimits Limits(bool manyFiles) override;
  void RemoveTemporaryOutputs() override {}

  struct Node;

 private:
  friend class BrowserFolder;
  friend class BrowserPending;

  // The node `path` names, the folders on the way made when `make`; `error` says
  // why there is none.
  std::shared_ptr<Node> Find(const std::string& path, bool make, SystemError& error);
  std::shared_ptr<Node> NewNode(bool folder);

  std::string outputs_;
  std::shared_ptr<Node> root_;
  std::uint64_t nextIndex_ = 1;
};
