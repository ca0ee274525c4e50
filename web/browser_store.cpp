#include "browser_store.h"

#include <memory>
#include <optional>

#include "paths.h"

// What worker.js supplies (imports.js binds them to it).
extern "C" {
// Reads up to `size` bytes of file `id` from `offset` into `into`: the count, or
// a failure (kRefused).
int web_read(int id, double offset, unsigned char* into, int size);
int web_output_begin();
// 0, or a failure: kRefused, kFull.
int web_output_write(int output, const unsigned char* bytes, int size);
int web_output_keep(int output, const char* path);
void web_output_drop(int output);
}

namespace {

// How worker.js tells a failure: the browser refused, its storage is full, or the
// file is no longer the one picked (changed, cut short or removed since).
constexpr int kRefused = -1;
constexpr int kFull = -2;
constexpr int kChanged = -3;

SystemError ReasonOf(int told) {
  switch (told) {
    case 0:
      return 0;
    case kFull:
      return kErrorNoSpace;
    case kChanged:
      return kChangedSource;
    case kRefused:
    default:
      return kErrorIo;
  }
}

class BrowserFile final : public MemoryStorage::HostFile {
 public:
  BrowserFile(std::uint64_t size, int id) : size_(size), id_(id) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t Read(std::uint64_t offset, unsigned char* buffer, std::size_t size, bool& failed,
                   SystemError& error) override {
    if (offset >= size_) return 0;
    const int got = web_read(id_, static_cast<double>(offset), buffer, static_cast<int>(size));
    failed = got < 0;
    if (failed) error = ReasonOf(got);
    return failed ? 0 : static_cast<std::size_t>(got);
  }

 private:
  std::uint64_t size_;
  int id_;
};

class BrowserOutput final : public MemoryStorage::HostOutput {
 public:
  BrowserOutput() : output_(web_output_begin()) {}
  SystemError Write(const unsigned char* bytes, std::size_t size) override {
    return ReasonOf(web_output_write(output_, bytes, static_cast<int>(size)));
  }
  SystemError Keep(const std::string& path) override {
    return ReasonOf(web_output_keep(output_, PageName(path).c_str()));
  }
  void Drop() override { web_output_drop(output_); }

 private:
  int output_;
};

}  // namespace

BrowserStore::BrowserStore() {
  storage_.AddFolder(std::string(kSourceRoot));
  storage_.AddFolder(std::string(kOutputRoot));
  storage_.hostOutputs = [] { return std::make_unique<BrowserOutput>(); };
  // Every output goes into a zip or a folder of any system: no name that one of
  // them would read as a path, a device or something else.
  storage_.nameRule = [](std::string_view name) -> SystemError {
    if (IsWindowsDeviceName(name)) return kReservedName;
    return IsPortableName(name) ? 0 : kUnportableName;
  };
}

void BrowserStore::AddFile(int root, const std::string& path, std::uint64_t size, int id) {
  storage_.AddHostFile(SourcePath(root, path), std::make_shared<BrowserFile>(size, id));
}

namespace {

// `path` below `root`, or nothing.
std::optional<std::string_view> Below(std::string_view path, std::string_view root) {
  if (path.size() > root.size() && path.substr(0, root.size()) == root &&
      path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string SourcePath(int root, std::string_view path) {
  return JoinPath(JoinPath(kSourceRoot, std::to_string(root)), path);
}

std::string PageName(std::string_view path) {
  if (const auto source = Below(path, kSourceRoot)) {
    const std::size_t slash = source->find('/');
    return std::string(slash == std::string_view::npos ? *source : source->substr(slash + 1));
  }
  return std::string(Below(path, kOutputRoot).value_or(path));
}
