// Real files for the tests that drive the converter: a fresh dotless folder per
// test and per run under the system's temporary folder (two builds' tests may run
// at once), and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "xpcm_fixtures.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

inline fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }
inline std::string Utf8(const fs::path& path) { return path.u8string(); }

// A symbolic link at `link` to `target`, relative to the link's folder: false where
// the system will not make one here (Windows without the privilege).
inline bool MakeLink(const std::string& target, const fs::path& link, bool folder) {
#ifdef _WIN32
  std::wstring wide = fs::u8path(target).wstring();
  for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged
  // Wine says it made one and then shows nothing there.
  return CreateSymbolicLinkW(link.wstring().c_str(), wide.c_str(), flags) != 0 &&
         GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code error;
  if (folder) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return !error;
#endif
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes ReadBytes(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return {};
  Bytes bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The run's own mark: the same test of another build must not share its folder.
    static const std::string run = std::to_string(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        std::random_device()());
    std::string name =
        std::string("rsd_conv_") + info->test_suite_name() + "_" + info->name() + "_" + run;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    dir_ = fs::temp_directory_path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(Utf8(dir_).find('.'), std::string::npos) << "the tests need a folder without dots";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string At(const std::string& name) const { return Utf8(dir_ / PathOf(name)); }
  std::size_t Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};
