// File: one owned operating-system file handle with 64-bit positions and no
// buffer of its own, so a successful Write has reached the system. Reads are
// made at the file's own position (pread), so a seek costs no system call.
// Every failure keeps the system's error code, for the message that reports it.
//
//   File source;
//   if (SystemError error = OpenForReading(path, source)) ...  // missing, unreadable, a folder
//   source.Read(...);                                           // closed when `source` goes away
//
// Paths are UTF-8 text; the Windows build opens them by their UTF-16 names.
#pragma once

#include <cstdint>
#include <string>

#include "stream.h"

// 0, or the system's code for what went wrong: errno, or GetLastError() on Windows.
using SystemError = int;

// The system's own description of an error, in one line.
std::string DescribeSystemError(SystemError error);
// Whether the error says that the disk, or the user's share of it, is full.
bool IsDiskFullError(SystemError error);

// What tells two names of one file apart from two files: device and inode on
// POSIX, volume serial and file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool regular = false;  // a plain file on disk, as opposed to a device, pipe or directory
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.index == b.index;
}

class File final : public InputStream, public OutputStream {
 public:
  File() = default;
  // Takes ownership of an open descriptor (POSIX) or HANDLE (Windows).
  explicit File(std::intptr_t handle) : handle_(handle) {}
  ~File() override;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const;
  std::intptr_t Handle() const { return handle_; }
  // The code of the last failure of this file.
  SystemError Error() const { return error_; }

  ReadResult Read(unsigned char* buffer, std::size_t size) override;
  bool Size(std::uint64_t& size) override;
  bool Seek(std::uint64_t offset) override;
  bool Write(const unsigned char* bytes, std::size_t size) override;
  bool Identity(FileIdentity& identity);
  // Flushes the file's data to the disk.
  bool Sync();
  // Releases the handle; false when the system reports an error on closing.
  bool Close();

 private:
  bool Failed();                // keeps the system's error code; always false
  std::intptr_t handle_ = -1;   // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t position_ = 0;  // where the next read begins
  SystemError error_ = 0;
};

// Opens an existing file for reading; a folder is refused. Gives the file's
// identity and length as they are on opening.
SystemError OpenForReading(const std::string& path, File& file, FileIdentity& identity,
                           std::uint64_t& length);
// The process's standard output, written front to back.
File StandardOutput();
