// The folders below a root that a walk, a plan or a worker goes through, each
// opened relative to its parent and never through a link, kept open while the
// next path shares them: a tree is walked one openat a folder, at any depth.
//
//   FolderChain chain(storage);
//   chain.Root(directory);                                   // a folder opened already
//   FolderRef folder;
//   chain.Below("bgm/title", /*make=*/true, folder, [](const FolderRef&) {});
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paths.h"
#include "storage.h"

class FolderChain {
 public:
  explicit FolderChain(Storage& storage) : storage_(storage) {}

  // The root: a folder opened already, or one the user named, links and all;
  // `opened` tells whether it was opened anew.
  void Root(const FolderRef& root) {
    if (root_ == root) return;
    root_ = root;
    rootPath_.reset();
    chain_.clear();
  }
  SystemError Root(std::string_view path, bool& opened) {
    opened = false;
    if (root_ && rootPath_ && *rootPath_ == path) return 0;
    chain_.clear();
    root_.reset();
    rootPath_ = std::string(path);
    opened = true;
    const SystemError error = storage_.OpenFolder(*rootPath_, false, root_);
    if (error != 0) rootPath_.reset();
    return error;
  }
  const FolderRef& RootFolder() const { return root_; }

  // The folder `sub` below the root, never through a link; made when `make`.
  // `opened` hears each folder opened anew.
  template <typename Opened>
  SystemError Below(std::string_view sub, bool make, FolderRef& folder, Opened opened) {
    const std::vector<std::string_view> parts = Components(sub);
    const SystemError error = Down(parts, make, opened);
    folder = Deepest();
    return error;
  }
  SystemError Below(std::string_view sub, bool make, FolderRef& folder) {
    return Below(sub, make, folder, [](const FolderRef&) {});
  }

  // Without making anything, as far down `sub` as there are folders: `folder` is
  // the deepest reached and `missing` the components below it; the error says why
  // it stopped there (kErrorNotFound for a folder still to be made), 0 at `sub`.
  SystemError Reach(std::string_view sub, FolderRef& folder,
                    std::vector<std::string_view>& missing) {
    std::vector<std::string_view> parts = Components(sub);
    const SystemError error = Down(parts, false, [](const FolderRef&) {});
    folder = Deepest();
    missing.assign(parts.begin() + static_cast<std::ptrdiff_t>(chain_.size()), parts.end());
    return error;
  }

 private:
  Storage& storage_;
  std::optional<std::string> rootPath_;  // the path it was opened by, when named
  FolderRef root_;
  std::vector<std::pair<std::string, FolderRef>> chain_;

  const FolderRef& Deepest() const { return chain_.empty() ? root_ : chain_.back().second; }

  // Keeps the folders `parts` shares with the chain, then opens the rest in turn;
  // the chain ends at the last one that opened.
  template <typename Opened>
  SystemError Down(const std::vector<std::string_view>& parts, bool make, Opened opened) {
    std::size_t kept = 0;
    while (kept < parts.size() && kept < chain_.size() && chain_[kept].first == parts[kept]) {
      ++kept;
    }
    chain_.resize(kept);
    for (std::size_t i = kept; i < parts.size(); ++i) {
      FolderRef child;
      if (const SystemError error = Deepest()->OpenFolder(parts[i], make, child)) return error;
      opened(child);
      chain_.emplace_back(std::string(parts[i]), std::move(child));
    }
    return 0;
  }
};
