// File: one owned operating-system file handle with 64-bit positions and no
// buffer of its own, so a successful Write has reached the system.
//
//   File source;
//   if (!OpenForReading(path, source)) ...  // missing, unreadable or a directory
//   source.Read(...);                        // closed when `source` goes away
//
// Paths are UTF-8 text; the Windows build opens them by their UTF-16 names.
#pragma once

#include <cstdint>
#include <string>

#include "stream.h"

// What tells two names of one file apart from two files: device and inode on
// POSIX, volume serial and file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool regular = false;  // a plain file on disk, as opposed to a device, pipe or directory
};

class File final : public InputStream, public OutputStream {
 public:
  File() = default;
  ~File() override;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const;
  ReadResult Read(unsigned char* buffer, std::size_t size) override;
  bool Write(const unsigned char* bytes, std::size_t size) override;
  bool Seek(std::uint64_t offset) override;
  bool Length(std::uint64_t& length) override;
  bool Identity(FileIdentity& identity) const;
  // Releases the handle; false when the system reports an error on closing.
  bool Close();

 private:
  friend bool OpenForReading(const std::string& path, File& file);
  friend bool CreateForWriting(const std::string& path, File& file);
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

// Opens an existing file for reading; a directory is refused.
bool OpenForReading(const std::string& path, File& file);
// Creates the file, or empties the one that exists, for writing.
bool CreateForWriting(const std::string& path, File& file);
// Whether the name is taken (a dangling symbolic link counts).
bool PathExists(const std::string& path);
// Whether `path` names the file behind `file`, links followed; false when it names nothing.
bool NamesSameFile(const File& file, const std::string& path);
// Deletes a partial output, but only while `path` is still the regular file that
// was created as `created`: never a device, and never through a symbolic link.
void RemovePartialOutput(const std::string& path, const FileIdentity& created);
