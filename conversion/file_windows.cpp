// Windows form of File, Folder and the file-system queries: handles opened by
// UTF-16 names, 64-bit file pointers, identity by volume serial number and file
// index. A folder of the output tree is held open, refused when it is a reparse
// point (a junction or a symbolic link), and without FILE_SHARE_DELETE, so that
// it cannot be moved or replaced while the run writes into it.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "file.h"
#include "file_system.h"
#include "wide_text.h"

namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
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

// The system's own query of an open file, which tells its index, times and size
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
struct NetworkOpenInformation {
  LARGE_INTEGER creation, access, write, change, allocation, end;
  ULONG attributes;
};
constexpr int kFileInternalInformation = 6;
constexpr int kFileNetworkOpenInformation = 34;

// The status of an open file on the volume whose serial number is `volume`.
bool StatusOnVolume(HANDLE handle, std::uint64_t volume, FileStatus& status) {
  const QueryFile query = Query();
  IoStatus io;
  NetworkOpenInformation open;
  LARGE_INTEGER index;
  if (query == nullptr || query(handle, &io, &open, sizeof open, kFileNetworkOpenInformation) < 0 ||
      query(handle, &io, &index, sizeof index, kFileInternalInformation) < 0) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  info.dwVolumeSerialNumber = static_cast<DWORD>(volume);
  info.nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(index.QuadPart) >> 32);
  info.nFileIndexLow = static_cast<DWORD>(index.QuadPart);
  info.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(open.end.QuadPart) >> 32);
  info.nFileSizeLow = static_cast<DWORD>(open.end.QuadPart);
  info.ftLastAccessTime.dwLowDateTime = static_cast<DWORD>(open.access.QuadPart);
  info.ftLastAccessTime.dwHighDateTime = static_cast<DWORD>(open.access.QuadPart >> 32);
  info.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(open.write.QuadPart);
  info.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(open.write.QuadPart >> 32);
  info.dwFileAttributes = open.attributes;
  status = StatusOf(info, GetFileType(handle));
  return true;
}

bool StatusOfHandle(HANDLE handle, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  status = StatusOf(info, GetFileType(handle));
  return true;
}

// A folder handle, or the reason there is none; a reparse point is refused
// unless `followLinks`.
// A folder handle, or the reason there is none; a reparse point is refused
// unless `followLinks`. Held without FILE_SHARE_DELETE, the entry cannot change
// while it is open, so its attributes, read by name, are those of what was opened
// (Wine tells a reparse point by name only).
// `volume`, when known, is the serial number of the volume it is on: a folder
// below another that is no reparse point is on its parent's.
SystemError OpenFolderHandle(const std::string& path, bool followLinks, std::uint64_t volume,
                             HANDLE& handle, FileStatus& status) {
  const std::wstring name = ExtendedPath(path);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  handle = CreateFileW(name.c_str(),
                       FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  if (!(volume != 0 && StatusOnVolume(handle, volume, status)) && !StatusOfHandle(handle, status)) {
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

bool outputWasClosed = false;

}  // namespace

std::string DescribeSystemError(SystemError error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring description = length > 0 ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ')) {
    description.pop_back();
  }
  if (description.empty()) return "error " + std::to_string(static_cast<DWORD>(error));
  return Narrow(description);
}

bool IsDiskFullError(SystemError error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      position_(other.position_),
      pointer_(other.pointer_),
      error_(other.error_),
      stream_(other.stream_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kClosed);
    position_ = other.position_;
    pointer_ = other.pointer_;
    error_ = other.error_;
    stream_ = other.stream_;
  }
  return *this;
}

bool File::IsOpen() const { return handle_ != kClosed && handle_ != 0; }

bool File::Failed() {
  error_ = LastError();
  return false;
}

ReadResult File::Read(unsigned char* buffer, std::size_t size) {
  ReadResult result;
  while (result.count < size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - result.count, 1u << 30));
    DWORD got = 0;
    // The read's own offset, as pread takes one: no seek of the file pointer first.
    // Where the pointer stands already, none is given (Wine then asks its server
    // one question fewer).
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    at.Offset = static_cast<DWORD>(position_);
    at.OffsetHigh = static_cast<DWORD>(position_ >> 32);
    OVERLAPPED* offset = stream_ || position_ == pointer_ ? nullptr : &at;
    // Where a read at an offset that fails or finds the end leaves it is not known.
    if (offset != nullptr) pointer_ = UINT64_MAX;
    if (!ReadFile(Native(handle_), buffer + result.count, wanted, &got, offset)) {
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

bool File::Size(std::uint64_t& size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(Native(handle_), &length)) return Failed();
  size = static_cast<std::uint64_t>(length.QuadPart);
  return true;
}

bool File::Write(const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Native(handle_), bytes + done, wanted, &put, nullptr)) {
      pointer_ = UINT64_MAX;
      return Failed();
    }
    pointer_ += put;
    if (put == 0) {
      error_ = ERROR_WRITE_FAULT;
      return false;
    }
    done += put;
  }
  return true;
}

bool File::Status(FileStatus& status) {
  return StatusOfHandle(Native(handle_), status) || Failed();
}

bool File::Sync() { return FlushFileBuffers(Native(handle_)) || Failed(); }

bool File::Close() {
  if (handle_ == kClosed) return true;
  return CloseHandle(Native(std::exchange(handle_, kClosed))) || Failed();
}

std::intptr_t File::Release() { return std::exchange(handle_, kClosed); }

namespace {

// `volume`, when known, is the serial number of the volume the file is on.
SystemError OpenOnVolume(const std::string& path, const SourceCheck& check, std::uint64_t volume,
                         File& file, FileStatus& status) {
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
  File opened(reinterpret_cast<std::intptr_t>(handle));
  // Standard input is read front to back, whatever it is: a redirected file may
  // not answer for its identity or take reads at an offset (Wine's do not).
  if (path == "-" || GetFileType(handle) != FILE_TYPE_DISK) {
    // A pipe or a console: read front to back, and told apart from every file.
    if (check.expected != nullptr) return kChangedSource;
    status = FileStatus();
    status.kind = FileKind::Other;
    opened.ReadAsStream();
    file = std::move(opened);
    return 0;
  }
  if (!(volume != 0 && StatusOnVolume(handle, volume, status)) && !StatusOfHandle(handle, status)) {
    return LastError();
  }
  if (check.expected != nullptr &&
      (status.kind != FileKind::Regular || !SameFile(status.identity, *check.expected))) {
    return kChangedSource;
  }
  file = std::move(opened);
  return 0;
}

}  // namespace

SystemError OpenForReading(const std::string& path, const SourceCheck& check, File& file,
                           FileStatus& status) {
  return OpenOnVolume(path, check, 0, file, status);
}

SystemError OpenForReadingIn(const Folder& folder, std::string_view name, const SourceCheck& check,
                             File& file, FileStatus& status) {
  return OpenOnVolume(JoinPath(folder.Path(), name), check, folder.Identity().device, file, status);
}

SystemError OpenInFolder(const Folder& folder, std::string_view name, File& file) {
  HANDLE handle = CreateFileW(ExtendedPath(JoinPath(folder.Path(), name)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  file = File(reinterpret_cast<std::intptr_t>(handle));
  return 0;
}

void ReserveStandardDescriptors() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  outputWasClosed = output == nullptr || output == INVALID_HANDLE_VALUE;
}

File StandardOutput() {
  return File(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
}

SystemError StandardOutputStatus(FileStatus& status) {
  if (outputWasClosed) return ERROR_INVALID_HANDLE;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!StatusOfHandle(output, status)) {
    // A pipe or a console has no file information; it is not the source either.
    status = FileStatus();
    status.kind = FileKind::Other;
  }
  return 0;
}

SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) {
  const std::string opened = path.empty() ? "." : path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileStatus status;
  SystemError error = OpenFolderHandle(opened, true, 0, handle, status);
  if (IsMissing(error) && make) {
    if ((error = MakeFolders(opened)) != 0) return error;
    error = OpenFolderHandle(opened, true, 0, handle, status);
  }
  if (error) return error;
  folder = std::make_shared<const Folder>(reinterpret_cast<std::intptr_t>(handle), path,
                                          status.identity, nullptr);
  return 0;
}

SystemError OpenChildFolder(const FolderRef& parent, std::string_view name, bool make,
                            FolderRef& child) {
  const std::string path = JoinPath(parent->Path(), name);
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileStatus status;
  const std::uint64_t volume = parent->Identity().device;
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
  child = std::make_shared<const Folder>(reinterpret_cast<std::intptr_t>(handle), path,
                                         status.identity, parent);
  return 0;
}

Folder::Folder(std::intptr_t handle, std::string path, FileIdentity identity, FolderRef parent)
    : handle_(handle), path_(std::move(path)), identity_(identity), parent_(std::move(parent)) {}

Folder::~Folder() { CloseHandle(Native(handle_)); }

SystemError Folder::Inspect(std::string_view name, FileStatus& status) const {
  return InspectPath(JoinPath(path_, name), false, status);
}

SystemError Folder::Sync() const { return 0; }

// A folder's access list answers only to a try; the first output tells.
SystemError Folder::CheckWritable() const { return 0; }  // Windows keeps a folder's entries itself

std::size_t DescriptorBudget() { return 1 << 20; }

SystemError FlushFileSystem(const File&) { return ERROR_NOT_SUPPORTED; }

SystemError FlushFileSystem(const Folder&) { return ERROR_NOT_SUPPORTED; }

void RaiseDescriptorLimit() {}  // handles have no such limit

const SystemError kErrorNotFound = ERROR_FILE_NOT_FOUND;
const SystemError kErrorIsFolder = ERROR_DIRECTORY;
const SystemError kErrorOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;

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

namespace {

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

}  // namespace

SystemError ForEachEntry(const std::string& path, bool identify,
                         const std::function<void(const FolderEntry&)>& visit) {
  SystemError listed = 0;
  if (identify && ListWithIdentities(path, visit, listed)) return listed;
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(ExtendedPath(JoinPath(path, "*")).c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  SystemError error = 0;
  FolderEntry entry;
  do {
    if (!DescribeEntry(path, found.cFileName, found.dwFileAttributes,
                       static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow,
                       entry)) {
      continue;
    }
    // The identity needs a look of its own: where it is asked for.
    if (entry.kind == FileKind::Regular && identify) {
      InspectPath(JoinPath(path, entry.name), false, entry.target);
    }
    visit(entry);
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
  FindClose(search);
  return error;
}

SystemError ForEachName(const std::string& path,
                        const std::function<void(std::string_view)>& visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(ExtendedPath(JoinPath(path.empty() ? "." : path, "*")).c_str(),
                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  do {
    visit(Narrow(found.cFileName));
  } while (FindNextFileW(search, &found));
  const SystemError error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
  FindClose(search);
  return error;
}

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string NameKey(std::string_view name) {
  std::wstring wide = Widen(name);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Narrow(wide);
}

std::string AbsolutePath(const std::string& path) {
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
