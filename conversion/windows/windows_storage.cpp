// The Windows store: handles opened by UTF-16 names, 64-bit file pointers,
// identity by volume serial number and file index. A folder of the output tree
// is held open, refused when it is a reparse point (a junction or a symbolic
// link), and without FILE_SHARE_DELETE, so that it cannot be moved or replaced
// while the run writes into it. An output is written under a hidden name in its
// folder, marked for deletion until the commit so that a killed process leaves
// nothing, and renamed by handle to its name in one step. Every path goes
// through ExtendedPath, so that any length works.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "paths.h"
#include "storage.h"
#include "wide_text.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

SystemError LastError() { return static_cast<SystemError>(GetLastError()); }

bool IsMissing(SystemError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::int64_t Nanoseconds(const FILETIME& time) {
  // From 1601 in 100 ns steps to 1970 in nanoseconds.
  const std::int64_t ticks = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
  return (ticks - 116444736000000000) * 100;
}

FileStatus StatusOf(const BY_HANDLE_FILE_INFORMATION& info, DWORD type) {
  FileStatus status;
  status.identity.device = info.dwVolumeSerialNumber;
  status.identity.index =
      static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  status.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  status.accessed = Nanoseconds(info.ftLastAccessTime);
  status.modified = Nanoseconds(info.ftLastWriteTime);
  const DWORD attributes = info.dwFileAttributes;
  status.kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? FileKind::Link
                : attributes & FILE_ATTRIBUTE_DIRECTORY   ? FileKind::Folder
                : type == FILE_TYPE_DISK                  ? FileKind::Regular
                                                          : FileKind::Other;
  status.mode = attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
  return status;
}

// The system's own queries of an open file, which tell its index, times and size
// without the look at its volume that GetFileInformationByHandle makes each time
// (under Wine, a read of the device). Found at run time: ntdll has no import library.
using QueryFile = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
QueryFile Query() {
  static const QueryFile query = reinterpret_cast<QueryFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  return query;
}

struct IoStatus {
  void* status;
  ULONG_PTR information;
};
struct BasicInformation {
  LARGE_INTEGER creation, access, write, change;
  ULONG attributes;
};
struct StandardInformation {
  LARGE_INTEGER allocation, end;
  ULONG links;
  BOOLEAN deletePending, directory;
};
// Each answered from the open file alone. The one query that tells all of it at
// once (FileNetworkOpenInformation) costs Wine a question to its server and a look
// at the file by its name.
constexpr int kFileBasicInformation = 4;
constexpr int kFileStandardInformation = 5;
constexpr int kFileInternalInformation = 6;

// A volume whose serial number is not known: serial numbers have 32 bits.
constexpr std::uint64_t kUnknownVolume = UINT64_MAX;

// The status of an open file on the volume whose serial number is `volume`.
bool StatusOnVolume(HANDLE handle, std::uint64_t volume, FileStatus& status) {
  const QueryFile query = Query();
  IoStatus io;
  BasicInformation basic;
  StandardInformation standard;
  LARGE_INTEGER index;
  if (volume == kUnknownVolume || query == nullptr ||
      query(handle, &io, &basic, sizeof basic, kFileBasicInformation) < 0 ||
      query(handle, &io, &standard, sizeof standard, kFileStandardInformation) < 0 ||
      query(handle, &io, &index, sizeof index, kFileInternalInformation) < 0) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  info.dwVolumeSerialNumber = static_cast<DWORD>(volume);
  info.nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(index.QuadPart) >> 32);
  info.nFileIndexLow = static_cast<DWORD>(index.QuadPart);
  info.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(standard.end.QuadPart) >> 32);
  info.nFileSizeLow = static_cast<DWORD>(standard.end.QuadPart);
  info.ftLastAccessTime.dwLowDateTime = static_cast<DWORD>(basic.access.QuadPart);
  info.ftLastAccessTime.dwHighDateTime = static_cast<DWORD>(basic.access.QuadPart >> 32);
  info.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(basic.write.QuadPart);
  info.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(basic.write.QuadPart >> 32);
  info.dwFileAttributes = basic.attributes;
  status = StatusOf(info, GetFileType(handle));
  return true;
}

bool StatusOfHandle(HANDLE handle, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  status = StatusOf(info, GetFileType(handle));
  return true;
}

// What `path` names, links followed or not; kind Missing, and no error, when
// nothing has that name.
SystemError InspectPath(const std::string& path, bool followLinks, FileStatus& status) {
  status = FileStatus();
  const std::wstring name = ExtendedPath(path);
  if (!followLinks) {
    // The name itself, in one call: most names asked about are missing, and a
    // reparse point is told by its attributes.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
      const SystemError error = LastError();
      return IsMissing(error) ? 0 : error;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      status.kind = FileKind::Link;
      return 0;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      status.kind = FileKind::Folder;
      return 0;
    }
  }
  HANDLE handle = CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const SystemError error = LastError();
    return IsMissing(error) ? 0 : error;
  }
  if (!StatusOfHandle(handle, status)) status.kind = FileKind::Other;
  CloseHandle(handle);
  return 0;
}

// Only "NUL" as the whole path, in any letter case, as /dev/null is on POSIX:
// "nul.wav" or "out\NUL" names no file anybody could want, and is refused as any
// other device's name, not taken for the device and lost.
bool IsDiscardDevice(std::string_view path) {
  return path.size() == 3 && (path[0] == 'N' || path[0] == 'n') &&
         (path[1] == 'U' || path[1] == 'u') && (path[2] == 'L' || path[2] == 'l');
}

// A source read at its own offsets, as pread takes one, or a pipe or a console
// read front to back, once.
class WindowsSource final : public SourceFile {
 public:
  WindowsSource(HANDLE handle, const FileStatus& status, bool once) : handle_(handle) {
    status_ = status;
    once_ = once;
  }
  ~WindowsSource() override { CloseHandle(handle_); }

  ReadResult Read(unsigned char* buffer, std::size_t size) override {
    ReadResult result;
    while (result.count < size) {
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - result.count, 1u << 30));
      DWORD got = 0;
      // The read's own offset: no seek of the file pointer first. Where the
      // pointer stands already, none is given (Wine then asks its server one
      // question fewer).
      OVERLAPPED at;
      ZeroMemory(&at, sizeof at);
      at.Offset = static_cast<DWORD>(position_);
      at.OffsetHigh = static_cast<DWORD>(position_ >> 32);
      OVERLAPPED* offset = once_ || position_ == pointer_ ? nullptr : &at;
      // Where a read at an offset that fails or finds the end leaves it is not known.
      if (offset != nullptr) pointer_ = UINT64_MAX;
      if (!ReadFile(handle_, buffer + result.count, wanted, &got, offset)) {
        const DWORD error = GetLastError();
        pointer_ = UINT64_MAX;
        result.failed = error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE;
        if (result.failed) error_ = static_cast<SystemError>(error);
        break;
      }
      if (got == 0) break;
      result.count += got;
      position_ += got;
      pointer_ = position_;
    }
    return result;
  }

  bool Size(std::uint64_t& size) override {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_, &length)) return Failed(LastError());
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
  }

 private:
  HANDLE handle_;
  std::uint64_t pointer_ = 0;  // where the system's file pointer stands: a handle comes new
};

class WindowsWriter final : public OutputStream {
 public:
  explicit WindowsWriter(const HANDLE& handle) : handle_(handle) {}

  bool Write(const unsigned char* bytes, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD put = 0;
      if (!WriteFile(handle_, bytes + done, wanted, &put, nullptr)) {
        error_ = LastError();
        return false;
      }
      if (put == 0) {
        error_ = ERROR_WRITE_FAULT;
        return false;
      }
      done += put;
    }
    return true;
  }

  SystemError Error() const override { return error_; }

 private:
  const HANDLE& handle_;
  SystemError error_ = 0;
};

// `volume` is the serial number of the volume the file is on, or kUnknownVolume.
SystemError OpenOnVolume(const std::string& path, const SourceCheck& check, std::uint64_t volume,
                         std::unique_ptr<SourceFile>& file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  const DWORD flags =
      FILE_FLAG_SEQUENTIAL_SCAN | (check.followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (path == "-") {
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                         &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return LastError();
    }
  } else {
    handle =
        CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      // A folder refuses to open as a file, which is what the user must be told.
      const DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return ERROR_DIRECTORY;
      }
    }
    return LastError();
  }
  // Standard input is read front to back, whatever it is: a redirected file may
  // not answer for its identity or take reads at an offset (Wine's do not).
  if (path == "-" || GetFileType(handle) != FILE_TYPE_DISK) {
    // A pipe or a console: read front to back, and told apart from every file.
    if (check.expected != nullptr) {
      CloseHandle(handle);
      return kChangedSource;
    }
    FileStatus status;
    status.kind = FileKind::Other;
    file = std::make_unique<WindowsSource>(handle, status, true);
    return 0;
  }
  FileStatus status;
  if (!StatusOnVolume(handle, volume, status) && !StatusOfHandle(handle, status)) {
    const SystemError error = LastError();
    CloseHandle(handle);
    return error;
  }
  if (check.expected != nullptr &&
      (status.kind != FileKind::Regular || !SameFile(status.identity, *check.expected))) {
    CloseHandle(handle);
    return kChangedSource;
  }
  file = std::make_unique<WindowsSource>(handle, status, false);
  return 0;
}

// A folder handle, or the reason there is none; a reparse point is refused
// unless `followLinks`. Held without FILE_SHARE_DELETE, the entry cannot change
// while it is open, so its attributes, read by name, are those of what was opened
// (Wine tells a reparse point by name only). `volume` is the serial number of
// the volume it is on, or kUnknownVolume: a folder below another that is no
// reparse point is on its parent's.
SystemError OpenFolderHandle(const std::string& path, bool followLinks, std::uint64_t volume,
                             HANDLE& handle, FileStatus& status) {
  const std::wstring name = ExtendedPath(path);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  handle = CreateFileW(name.c_str(),
                       FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  if (!StatusOnVolume(handle, volume, status) && !StatusOfHandle(handle, status)) {
    const SystemError error = LastError();
    CloseHandle(handle);
    return error;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  const bool link =
      !followLinks &&
      (status.kind == FileKind::Link ||
       (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0));
  if (link || status.kind != FileKind::Folder) {
    CloseHandle(handle);
    return link ? ERROR_CANT_ACCESS_FILE : ERROR_DIRECTORY;
  }
  return 0;
}

SystemError MakeFolders(const std::string& path) {
  if (path.empty()) return 0;
  FileStatus status;
  InspectPath(path, true, status);
  if (status.kind == FileKind::Folder) return 0;
  if (status.kind != FileKind::Missing) return ERROR_DIRECTORY;
  const std::string parent(FolderOf(path));
  if (!parent.empty() && parent != path && parent.back() != ':') {
    if (const SystemError error = MakeFolders(parent)) return error;
  }
  if (CreateDirectoryW(ExtendedPath(path).c_str(), nullptr) ||
      GetLastError() == ERROR_ALREADY_EXISTS) {
    return 0;
  }
  return LastError();
}

// What every listing tells of an entry; false for "." and "..". A link is judged
// by what it names, but a link to a folder is never walked into.
bool DescribeEntry(const std::string& folder, const std::wstring& name, DWORD attributes,
                   std::uint64_t size, FolderEntry& entry) {
  if (name == L"." || name == L"..") return false;
  entry.name = Narrow(name);
  entry.target = FileStatus();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry.kind = FileKind::Link;
    InspectPath(JoinPath(folder, entry.name), true, entry.target);
  } else {
    entry.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::Folder : FileKind::Regular;
    entry.target.kind = entry.kind;
    entry.target.size = size;
  }
  return true;
}

// The walk by the folder's own handle: each entry's index comes with the listing,
// so that no file needs a look of its own; false where the system lists no such way.
bool ListWithIdentities(const std::string& path,
                        const std::function<void(const FolderEntry&)>& visit, SystemError& error) {
  HANDLE folder =
      CreateFileW(ExtendedPath(path).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    error = LastError();
    return true;
  }
  FileStatus own;
  if (!StatusOfHandle(folder, own)) {
    CloseHandle(folder);
    return false;
  }
  std::vector<unsigned char> buffer(64 * 1024);
  FolderEntry entry;
  error = 0;
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
       kind = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      const DWORD failed = GetLastError();
      CloseHandle(folder);
      if (failed == ERROR_NO_MORE_FILES) return true;
      if (kind == FileIdBothDirectoryRestartInfo) return false;  // not this way: the usual one
      error = static_cast<SystemError>(failed);
      return true;
    }
    for (std::size_t at = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (DescribeEntry(path, name, found->FileAttributes,
                        static_cast<std::uint64_t>(found->EndOfFile.QuadPart), entry)) {
        if (entry.kind != FileKind::Link) {
          entry.target.identity.device = own.identity.device;
          entry.target.identity.index = static_cast<std::uint64_t>(found->FileId.QuadPart);
          entry.target.modified =
              Nanoseconds({static_cast<DWORD>(found->LastWriteTime.QuadPart),
                           static_cast<DWORD>(found->LastWriteTime.QuadPart >> 32)});
        }
        visit(entry);
      }
      if (found->NextEntryOffset == 0) break;
      at += found->NextEntryOffset;
    }
  }
}

// Each entry of the folder `path` by the usual search, calling `visit` with its name
// and what the search tells of it.
template <typename Visit>
SystemError Search(const std::string& path, Visit visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(ExtendedPath(JoinPath(path.empty() ? "." : path, "*")).c_str(),
                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  do {
    visit(found);
  } while (FindNextFileW(search, &found));
  const SystemError error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
  FindClose(search);
  return error;
}

// Held, shared, across the two moments a temporary is not marked for deletion
// (just made, and on its way to its name); the way out takes it for good, so
// that the process never ends inside one.
SRWLOCK unmarked = SRWLOCK_INIT;

bool SetDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The file a symbolic link leads to; any other path stays as it is.
std::string FollowLinks(const std::string& path) {
  FileStatus status;
  InspectPath(path, false, status);
  if (status.kind != FileKind::Link) return path;
  HANDLE handle = CreateFileW(ExtendedPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::vector<wchar_t> final(32768);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
  CloseHandle(handle);
  return length > 0 && length < final.size() ? Narrow(std::wstring(final.data(), length)) : path;
}

// An output being written: a hidden name marked for deletion (Named), the target
// itself emptied (InPlace), or a device or a pipe written as it is (Direct).
class WindowsPending final : public PendingFile {
 public:
  enum class Mode : std::uint8_t { Named, InPlace, Direct };

  WindowsPending(HANDLE handle, Mode mode, std::string folder = {}, std::string temporary = {})
      : handle_(handle),
        writer_(handle_),
        mode_(mode),
        folder_(std::move(folder)),
        temporary_(std::move(temporary)) {}
  ~WindowsPending() override { Abandon(); }

  OutputStream& Stream() override { return writer_; }

  SystemError SetAttributes(const FinalAttributes& attributes, bool& accessListKept) override {
    accessListKept = true;
    // Windows keeps a new file's access as its folder gives it; -p gives the times
    // and the read-only bit.
    if (!attributes.times || attributes.from == nullptr) return 0;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
      return LastError();
    }
    // Nanoseconds since 1970 to 100 ns steps since 1601.
    basic.LastAccessTime.QuadPart = attributes.from->accessed / 100 + 116444736000000000;
    basic.LastWriteTime.QuadPart = attributes.from->modified / 100 + 116444736000000000;
    if (attributes.from->mode == 0444) basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (!SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) {
      return LastError();
    }
    return 0;
  }

  SystemError Flush() override {
    if (FlushFileBuffers(handle_)) return 0;
    const SystemError error = LastError();
    // A device that cannot be flushed has nothing to flush.
    return mode_ == Mode::Direct &&
                   (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_HANDLE)
               ? 0
               : error;
  }

  SystemError Commit(std::string_view name, bool replace, bool& named) override {
    named = false;
    if (mode_ != Mode::Named) {
      named = true;
      return Close();
    }
    const std::wstring target = ExtendedPath(JoinPath(folder_, name));
    std::vector<wchar_t> full(32768);
    const DWORD length =
        GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return LastError();
    std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = length * sizeof(wchar_t);
    CopyMemory(rename->FileName, full.data(), length * sizeof(wchar_t));

    AcquireSRWLockShared(&unmarked);
    SetDeletion(handle_, false);
    const bool renamed = SetFileInformationByHandle(handle_, FileRenameInfo, rename,
                                                    static_cast<DWORD>(record.size())) != 0;
    const SystemError error = renamed ? 0 : LastError();
    if (!renamed) SetDeletion(handle_, true);
    ReleaseSRWLockShared(&unmarked);
    if (!renamed) {
      return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? kErrorExists : error;
    }
    temporary_.clear();
    named = true;
    return Close();
  }

  void Abandon() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (mode_ == Mode::InPlace) {
      // The old content is gone already; an empty file does not pass for a whole one.
      LARGE_INTEGER zero;
      zero.QuadPart = 0;
      if (SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN)) SetEndOfFile(handle_);
    }
    Close();
    if (!temporary_.empty()) {
      // Gone already where it was marked for deletion.
      DeleteFileW(ExtendedPath(JoinPath(folder_, temporary_)).c_str());
      temporary_.clear();
    }
  }

 private:
  SystemError Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    const bool closed = CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    return closed ? 0 : LastError();
  }

  HANDLE handle_;
  WindowsWriter writer_;
  Mode mode_;
  std::string folder_;     // the folder's path
  std::string temporary_;  // the hidden name, while it has one
};

// The file open as `handle`, written where it stands; never the source.
SystemError WrittenAsItIs(HANDLE handle, WindowsPending::Mode mode, const FileIdentity& source,
                          std::unique_ptr<PendingFile>& file) {
  FileStatus status;
  if (StatusOfHandle(handle, status) && SameFile(status.identity, source) &&
      status.kind == FileKind::Regular) {
    CloseHandle(handle);
    return kIsTheSource;
  }
  if (mode == WindowsPending::Mode::InPlace && !SetEndOfFile(handle)) {
    const SystemError error = LastError();
    CloseHandle(handle);
    return error;
  }
  file = std::make_unique<WindowsPending>(handle, mode);
  return 0;
}

class WindowsFolder final : public Folder {
 public:
  WindowsFolder(HANDLE handle, std::string path, FileIdentity identity, FolderRef parent)
      : Folder(std::move(path), identity), handle_(handle), parent_(std::move(parent)) {}
  ~WindowsFolder() override { CloseHandle(handle_); }

  SystemError Inspect(std::string_view name, FileStatus& status) const override {
    return InspectPath(JoinPath(Path(), name), false, status);
  }

  SystemError OpenFolder(std::string_view name, bool make, FolderRef& child) const override {
    const std::string path = JoinPath(Path(), name);
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileStatus status;
    const std::uint64_t volume = Identity().device;
    SystemError error = OpenFolderHandle(path, false, volume, handle, status);
    if (IsMissing(error) && make) {
      if (!CreateDirectoryW(ExtendedPath(path).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        return LastError();
      }
      error = OpenFolderHandle(path, false, volume, handle, status);
    }
    if (error) return error;
    // The parent stays open as long as the child: no folder above it can be moved.
    child =
        std::make_shared<const WindowsFolder>(handle, path, status.identity, shared_from_this());
    return 0;
  }

  SystemError List(bool identify,
                   const std::function<void(const FolderEntry&)>& visit) const override {
    SystemError listed = 0;
    if (identify && ListWithIdentities(Path(), visit, listed)) return listed;
    FolderEntry entry;
    return Search(Path(), [&](const WIN32_FIND_DATAW& found) {
      if (!DescribeEntry(Path(), found.cFileName, found.dwFileAttributes,
                         static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow,
                         entry)) {
        return;
      }
      // The identity needs a look of its own: where it is asked for.
      if (entry.kind == FileKind::Regular && identify) {
        InspectPath(JoinPath(Path(), entry.name), false, entry.target);
      }
      visit(entry);
    });
  }

  SystemError ListNames(const std::function<void(std::string_view)>& visit) const override {
    return Search(Path(), [&](const WIN32_FIND_DATAW& found) {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") visit(Narrow(name));
    });
  }

  SystemError OpenSource(std::string_view name, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) const override {
    return OpenOnVolume(JoinPath(Path(), name), check, Identity().device, file);
  }

  // Private as its folder's access list makes it: Windows has no mode bits to give.
  SystemError CreateTemporary(const TemporaryRules& rules,
                              std::unique_ptr<PendingFile>& file) const override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = rules.hiddenName();
      AcquireSRWLockShared(&unmarked);
      HANDLE handle = CreateFileW(ExtendedPath(JoinPath(Path(), name)).c_str(),
                                  GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      const DWORD error = GetLastError();
      if (handle != INVALID_HANDLE_VALUE) {
        // Marked for deletion until the commit: a killed process leaves nothing behind.
        SetDeletion(handle, true);
        // And locked, so that a run of the POSIX program on the same folder (Wine
        // keeps the lock as a POSIX record lock) sees that it is in use.
        OVERLAPPED whole;
        ZeroMemory(&whole, sizeof whole);
        LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole);
      }
      ReleaseSRWLockShared(&unmarked);
      if (handle != INVALID_HANDLE_VALUE) {
        file = std::make_unique<WindowsPending>(handle, WindowsPending::Mode::Named, Path(), name);
        return 0;
      }
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return static_cast<SystemError>(error);
      }
    }
    return ERROR_FILE_EXISTS;
  }

  SystemError OpenInPlace(std::string_view name, const FileIdentity& source,
                          std::unique_ptr<PendingFile>& file) const override {
    HANDLE handle =
        CreateFileW(ExtendedPath(JoinPath(Path(), name)).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    return WrittenAsItIs(handle, WindowsPending::Mode::InPlace, source, file);
  }

  SystemError MayReplace(std::string_view name) const override {
    // A read-only file is not replaced behind its back.
    FileStatus status;
    Inspect(name, status);
    return status.mode == 0444 ? ERROR_ACCESS_DENIED : 0;
  }

  // A folder's access list answers only to a try; the first output tells.
  SystemError CheckWritable() const override { return 0; }

  SystemError CheckName(std::string_view name) const override {
    if (IsWindowsDeviceName(name)) return kReservedName;
    // A component of at most 255 UTF-16 units, as every Windows file system keeps.
    return Widen(name).size() > 255 ? ERROR_FILENAME_EXCED_RANGE : 0;
  }

  // A temporary file is marked for deletion until its commit: the system removes
  // what a killed run leaves, and nothing is left for another run to clean
  // (MayHoldLeftovers).

  SystemError Sync() const override { return 0; }  // Windows keeps a folder's entries itself

  SystemError FlushFileSystem() const override { return ERROR_NOT_SUPPORTED; }

 private:
  HANDLE handle_;
  FolderRef parent_;  // held open, so that no folder above it can move
};

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

class WindowsStorage final : public Storage {
 public:
  WindowsStorage() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    outputWasClosed_ = output == nullptr || output == INVALID_HANDLE_VALUE;
  }

  SystemError Inspect(const std::string& path, bool followLinks, FileStatus& status) override {
    return InspectPath(path, followLinks, status);
  }

  SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) override {
    const std::string opened = path.empty() ? "." : path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileStatus status;
    SystemError error = OpenFolderHandle(opened, true, kUnknownVolume, handle, status);
    if (IsMissing(error) && make) {
      if ((error = MakeFolders(opened)) != 0) return error;
      error = OpenFolderHandle(opened, true, kUnknownVolume, handle, status);
    }
    if (error) return error;
    folder = std::make_shared<const WindowsFolder>(handle, path, status.identity, nullptr);
    return 0;
  }

  SystemError OpenSource(const std::string& path, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) override {
    return OpenOnVolume(path, check, kUnknownVolume, file);
  }

  SystemError ResolveOutputPath(const std::string& path, OutputPath& resolved) override {
    resolved.target = path;
    // NUL, as /dev/null is on POSIX, takes the output and keeps nothing; a pipe
    // or a device named by "\\.\" is written as it is.
    resolved.direct = IsDiscardDevice(path) || path.rfind("\\\\.\\", 0) == 0;
    if (resolved.direct) return 0;
    if (IsWindowsDeviceName(FileNameOf(path))) return kReservedName;
    resolved.target = FollowLinks(path);
    return 0;
  }

  SystemError OpenDirect(const std::string& path, bool, const FileIdentity& source,
                         std::unique_ptr<PendingFile>& file) override {
    HANDLE handle =
        CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    return WrittenAsItIs(handle, WindowsPending::Mode::Direct, source, file);
  }

  SystemError OpenStandardOutput(std::unique_ptr<PendingFile>& file, FileStatus& status) override {
    if (outputWasClosed_) return ERROR_INVALID_HANDLE;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!StatusOfHandle(output, status)) {
      // A pipe or a console has no file information; it is not the source either.
      status = FileStatus();
      status.kind = FileKind::Other;
    }
    file = std::make_unique<WindowsPending>(output, WindowsPending::Mode::Direct);
    return 0;
  }

  bool RefusesNewFile(SystemError error) const override { return error == ERROR_ACCESS_DENIED; }

  std::string AbsolutePath(const std::string& path) override {
    const std::wstring wide = Widen(path.empty() ? "." : path);
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
      const DWORD length =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (length == 0) return path;
      if (length < full.size()) return Narrow(std::wstring(full.data(), length));
      full.resize(length + 1);
    }
  }

  StorageLimits Limits(bool) override {
    StorageLimits limits;
    limits.processors = std::max(1u, std::thread::hardware_concurrency());
    // Those the process may run on: start /affinity, or a job's, may allow fewer.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
      unsigned allowed = 0;
      for (; process != 0; process &= process - 1) ++allowed;
      limits.processors = std::min(limits.processors, allowed);
    }
    // Under Wine every file call is a question to its one server process: a second
    // worker only queues there, and all of them together take longer than one.
    if (UnderWine()) limits.processors = 1;
    return limits;  // handles have no such limit
  }

  // Every temporary is marked for deletion from here on, and none is made or
  // named: the system removes them all when the process ends.
  void RemoveTemporaryOutputs() override { AcquireSRWLockExclusive(&unmarked); }

 private:
  bool outputWasClosed_ = false;
};

}  // namespace

Storage& NativeStorage() {
  static WindowsStorage storage;
  return storage;
}
