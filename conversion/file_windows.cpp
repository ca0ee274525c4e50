// Windows form of File and of the file-system queries: handles opened by UTF-16
// names, 64-bit file pointers, identity by volume serial number and file index.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "file.h"
#include "file_system.h"
#include "wide_text.h"

namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity.regular =
      GetFileType(handle) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return true;
}

SystemError LastError() { return static_cast<SystemError>(GetLastError()); }

bool IsMissing(SystemError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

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
      error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kClosed);
    position_ = other.position_;
    error_ = other.error_;
  }
  return *this;
}

bool File::IsOpen() const { return handle_ != kClosed; }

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
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    at.Offset = static_cast<DWORD>(position_);
    at.OffsetHigh = static_cast<DWORD>(position_ >> 32);
    if (!ReadFile(Native(handle_), buffer + result.count, wanted, &got, &at)) {
      const DWORD error = GetLastError();
      result.failed = error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE;
      if (result.failed) error_ = static_cast<SystemError>(error);
      break;
    }
    if (got == 0) break;
    result.count += got;
    position_ += got;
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
    if (!WriteFile(Native(handle_), bytes + done, wanted, &put, nullptr)) return Failed();
    if (put == 0) {
      error_ = ERROR_WRITE_FAULT;
      return false;
    }
    done += put;
  }
  return true;
}

bool File::Seek(std::uint64_t offset) {
  position_ = offset;
  return true;
}

bool File::Identity(FileIdentity& identity) {
  return IdentityOf(Native(handle_), identity) || Failed();
}

bool File::Sync() { return FlushFileBuffers(Native(handle_)) || Failed(); }

bool File::Close() {
  if (handle_ == kClosed) return true;
  return CloseHandle(Native(std::exchange(handle_, kClosed))) || Failed();
}

SystemError OpenForReading(const std::string& path, File& file, FileIdentity& identity,
                           std::uint64_t& length) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  File opened(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!IdentityOf(handle, identity) || !GetFileInformationByHandle(handle, &info)) {
    return LastError();
  }
  length = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  file = std::move(opened);
  return 0;
}

File StandardOutput() {
  return File(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
}

PathInfo InspectPath(const std::string& path) {
  PathInfo info;
  HANDLE handle = CreateFileW(Widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    info.error = IsMissing(LastError()) ? 0 : LastError();
    return info;
  }
  BY_HANDLE_FILE_INFORMATION attributes;
  if (IdentityOf(handle, info.identity) && GetFileInformationByHandle(handle, &attributes)) {
    info.kind = info.identity.regular                                    ? PathKind::Regular
                : attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Folder
                                                                         : PathKind::Other;
    info.size =
        static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
  } else {
    info.kind = PathKind::Other;
  }
  CloseHandle(handle);
  return info;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

SystemError ForEachEntry(const std::string& path,
                         const std::function<void(const FolderEntry&)>& visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(Widen(JoinPath(path, "*")).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  SystemError error = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = Narrow(name);
    const DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link is judged by what it names, but a link to a folder is never walked into.
      entry.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                           InspectPath(JoinPath(path, entry.name)).kind == PathKind::Regular
                       ? PathKind::Regular
                       : PathKind::Other;
    } else {
      entry.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Folder : PathKind::Regular;
    }
    visit(entry);
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
  FindClose(search);
  return error;
}

SystemError MakeFolders(const std::string& path) {
  if (path.empty()) return 0;
  const PathInfo info = InspectPath(path);
  if (info.kind == PathKind::Folder) return 0;
  if (info.kind != PathKind::Missing) return ERROR_DIRECTORY;
  const std::string parent(FolderOf(path));
  if (!parent.empty() && parent != path && parent.back() != ':') {
    if (const SystemError error = MakeFolders(parent)) return error;
  }
  if (CreateDirectoryW(Widen(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return 0;
  }
  return LastError();
}

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string NameKey(std::string_view name) {
  std::wstring wide = Widen(name);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Narrow(wide);
}
