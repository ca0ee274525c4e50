// Windows form of File: handles opened by UTF-16 names, 64-bit file pointers,
// and identity by volume serial number and file index.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "file.h"
#include "wide_text.h"

namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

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

// The identity of what `path` names; `flags` decides whether a link is followed.
bool IdentityOfPath(const std::string& path, DWORD flags, FileIdentity& identity) {
  HANDLE handle =
      CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(handle, identity);
  CloseHandle(handle);
  return known;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

bool File::IsOpen() const { return handle_ != kClosed; }

ReadResult File::Read(unsigned char* buffer, std::size_t size) {
  ReadResult result;
  while (result.count < size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - result.count, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(Native(handle_), buffer + result.count, wanted, &got, nullptr)) {
      result.failed = GetLastError() != ERROR_HANDLE_EOF && GetLastError() != ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    result.count += got;
  }
  return result;
}

bool File::Write(const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Native(handle_), bytes + done, wanted, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

bool File::Seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
         SetFilePointerEx(Native(handle_), to, nullptr, FILE_BEGIN);
}

bool File::Length(std::uint64_t& length) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER end;
  if (!SetFilePointerEx(Native(handle_), zero, &end, FILE_END)) return false;
  length = static_cast<std::uint64_t>(end.QuadPart);
  return true;
}

bool File::Identity(FileIdentity& identity) const { return IdentityOf(Native(handle_), identity); }

bool File::Close() {
  if (handle_ == kClosed) return true;
  return CloseHandle(Native(std::exchange(handle_, kClosed))) != 0;
}

bool OpenForReading(const std::string& path, File& file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file = File();
  file.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool CreateForWriting(const std::string& path, File& file) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file = File();
  file.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool NamesSameFile(const File& file, const std::string& path) {
  FileIdentity open;
  FileIdentity named;
  return file.Identity(open) && IdentityOfPath(path, 0, named) && open.device == named.device &&
         open.index == named.index;
}

void RemovePartialOutput(const std::string& path, const FileIdentity& created) {
  FileIdentity named;
  if (created.regular && IdentityOfPath(path, FILE_FLAG_OPEN_REPARSE_POINT, named) &&
      named.regular && named.device == created.device && named.index == created.index) {
    DeleteFileW(Widen(path).c_str());
  }
}
