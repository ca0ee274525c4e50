// Files and folders as the conversion uses them, with a POSIX and a Windows form
// picked by the build.
//
// File: one owned handle with 64-bit positions and no buffer of its own, so a
// successful Write has reached the system. Reads are made at the file's own
// position (pread), so a seek costs no system call. Every failure keeps the
// system's error code, for the message that reports it.
//
// Folder: one owned folder handle. The batch makes, opens and inspects every
// folder and name of its output tree relative to its parent's handle, never
// through a link, so a tree changed under it can never send a write elsewhere.
//
//   File source;
//   FileStatus status;
//   if (SystemError error = OpenForReading(path, {}, source, status)) ...
//   FolderRef out, sub;
//   if (SystemError error = OpenFolder("out", /*make=*/true, out)) ...
//   OpenChildFolder(out, "bgm", /*make=*/true, sub);     // ELOOP or ENOTDIR for a link
//
// Paths are UTF-8 text; the Windows build works on their UTF-16 names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "outcome.h"
#include "stream.h"

// What tells two names of one file apart from two files: device and inode on
// POSIX, volume serial and file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.index == b.index;
}

enum class FileKind : std::uint8_t {
  Missing,
  Regular,
  Folder,
  Link,   // a symbolic link (or a reparse point), when links are not followed
  Other,  // a device, a FIFO, a socket
};

// What a name is, as far as the conversion cares.
struct FileStatus {
  FileKind kind = FileKind::Missing;
  FileIdentity identity;
  std::uint64_t size = 0;
  // For -p and -u: times in nanoseconds since 1970, the permission bits, the owner.
  std::int64_t accessed = 0;
  std::int64_t modified = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

class Folder;
using FolderRef = std::shared_ptr<const Folder>;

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
  bool Status(FileStatus& status);
  // Flushes the file's data to the disk.
  bool Sync();
  // Releases the handle; false when the system reports an error on closing.
  bool Close();
  // Gives up the handle without closing it: it is not this file's to close.
  std::intptr_t Release();
  // A pipe or a FIFO cannot be read at an offset: it is read front to back, once,
  // and Seek then only says where the stream stands.
  void ReadAsStream() { stream_ = true; }
  bool IsStream() const { return stream_; }

 private:
  bool Failed();                // keeps the system's error code; always false
  std::intptr_t handle_ = -1;   // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t position_ = 0;  // where the next read begins
#ifdef _WIN32
  std::uint64_t pointer_ = 0;  // where the system's file pointer stands: a handle comes new
#endif
  SystemError error_ = 0;
  bool stream_ = false;
};

// How a source is opened. The single run takes the path as the user gave it;
// the batch trusts a name once: what it planned is what it opens, or nothing.
struct SourceCheck {
  bool followLinks = true;                 // false: a link at the name is refused
  const FileIdentity* expected = nullptr;  // the file planned; anything else is refused
};

// Opens an existing file for reading; a folder is refused. Gives the file's
// status on opening; anything but a regular file is read as a stream. With
// `check.expected`, the open never blocks on a FIFO, and a name that is not a
// regular file or not that file gives kChangedSource. The path "-" is standard input.
SystemError OpenForReading(const std::string& path, const SourceCheck& check, File& file,
                           FileStatus& status);
// The same for `name` in `folder`, relative to its handle.
SystemError OpenForReadingIn(const Folder& folder, std::string_view name, const SourceCheck& check,
                             File& file, FileStatus& status);
// Not a system code: the file at a planned source's name is not the file planned.
inline constexpr SystemError kChangedSource = -1;

// Opens a closed standard input, output or error on the null device, so that no
// file opened later takes its place (answers read from a source, messages written
// into an output); remembers which were closed. Call it first, before any thread.
void ReserveStandardDescriptors();
// The process's standard output, written front to back; it stays open when
// the File goes away.
File StandardOutput();
// What standard output is; EBADF when it was closed at the start.
SystemError StandardOutputStatus(FileStatus& status);

// Opens the folder `path` names, links followed (a path the user gave), making
// it and the folders above it when `make` and they are missing.
SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder);
// Opens, or makes when `make`, the folder `name` in `parent`, never through a
// link: a link, or anything but a folder, at the name is refused.
SystemError OpenChildFolder(const FolderRef& parent, std::string_view name, bool make,
                            FolderRef& child);

class Folder {
 public:
  Folder(std::intptr_t handle, std::string path, FileIdentity identity, FolderRef parent);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // What `name` in this folder is, a link not followed.
  SystemError Inspect(std::string_view name, FileStatus& status) const;
  // Flushes the folder's entries to the disk.
  SystemError Sync() const;
  // Whether this process may make files in it.
  SystemError CheckWritable() const;
  std::intptr_t Handle() const { return handle_; }
  // The folder's path as it was opened: for messages, and the Windows calls.
  const std::string& Path() const { return path_; }
  // Which folder it is, and so which file system its files are on.
  const FileIdentity& Identity() const { return identity_; }

 private:
  std::intptr_t handle_;
  std::string path_;
  FileIdentity identity_;
  FolderRef parent_;  // held open, so that on Windows no folder above it can move
};

// Opens `name` in `folder` for reading, a link not followed, never blocking.
SystemError OpenInFolder(const Folder& folder, std::string_view name, File& file);

// How many more descriptors the process may open, below its limit.
std::size_t DescriptorBudget();
// Flushes the data of every file on the file system that holds `file`: one flush
// for many outputs. ENOSYS where the system has no such call.
SystemError FlushFileSystem(const File& file);
SystemError FlushFileSystem(const Folder& folder);
// Lifts the limit on open descriptors as far as the system lets this process,
// for many outputs kept open until one flush covers them.
void RaiseDescriptorLimit();

// The system's codes for the reasons the core gives itself.
extern const SystemError kErrorNotFound;     // no such file
extern const SystemError kErrorIsFolder;     // a folder where a file must be
extern const SystemError kErrorOutOfMemory;  // no memory for a copy buffer
