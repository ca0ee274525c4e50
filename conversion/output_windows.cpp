// Windows form of Output: a hidden name in the target's folder, marked for
// deletion until the commit so that a killed process leaves nothing, and a
// rename by handle that gives it the target's name in one step. Every path goes
// through ExtendedPath, so that any length works.
#include <windows.h>

#include <vector>

#include "file_system.h"
#include "output.h"
#include "wide_text.h"

namespace {

SystemError LastError() { return static_cast<SystemError>(GetLastError()); }

HANDLE Native(const File& file) { return reinterpret_cast<HANDLE>(file.Handle()); }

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
  HANDLE handle = CreateFileW(ExtendedPath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::vector<wchar_t> final(32768);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
  CloseHandle(handle);
  return length > 0 && length < final.size() ? Narrow(std::wstring(final.data(), length)) : path;
}

}  // namespace

OutputResult Output::OpenPath(const std::string& path, const FileIdentity& source,
                              ExistingOutput existing) {
  Begin(existing, source, nullptr);
  const std::string target = FollowLinks(path);
  FileStatus found;
  if (const SystemError error = InspectPath(target, true, found)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  // A device such as NUL, or a pipe, is written as it is.
  if (found.kind == FileKind::Other) return OpenDirect(target, false);
  name_ = std::string(FileNameOf(target));
  if (name_.empty()) return Fail(OutputStatus::CannotCreate, kErrorIsFolder);
  if (const SystemError error = OpenFolder(std::string(FolderOf(target)), false, folder_)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  return OpenTarget(found, false);
}

SystemError Output::MayReplace() const {
  // A read-only file is not replaced behind its back.
  return replaced_.mode == 0444 ? ERROR_ACCESS_DENIED : 0;
}

bool Output::RefusesNewFile(SystemError error) { return error == ERROR_ACCESS_DENIED; }

OutputResult Output::CreateTemporary() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    AcquireSRWLockShared(&unmarked);
    HANDLE handle = CreateFileW(ExtendedPath(JoinPath(folder_->Path(), name)).c_str(),
                                GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    // Marked for deletion until the commit: a killed process leaves nothing behind.
    if (handle != INVALID_HANDLE_VALUE) SetDeletion(handle, true);
    ReleaseSRWLockShared(&unmarked);
    if (handle != INVALID_HANDLE_VALUE) {
      file_ = File(reinterpret_cast<std::intptr_t>(handle));
      temporary_ = name;
      mode_ = Mode::Named;
      return {};
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return OutputResult(OutputStatus::CannotCreate, static_cast<SystemError>(error));
    }
  }
  return OutputResult(OutputStatus::CannotCreate, ERROR_FILE_EXISTS);
}

OutputResult Output::OpenDirect(const std::string& path, bool) {
  HANDLE handle =
      CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(OutputStatus::CannotCreate, LastError());
  file_ = File(reinterpret_cast<std::intptr_t>(handle));
  FileStatus status;
  if (file_.Status(status) && IsSource(status)) return Fail(OutputStatus::SameAsSource, 0);
  mode_ = Mode::Direct;
  return {};
}

OutputResult Output::OpenInPlace() {
  HANDLE handle =
      CreateFileW(ExtendedPath(JoinPath(folder_->Path(), name_)).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(OutputStatus::CannotCreate, LastError());
  file_ = File(reinterpret_cast<std::intptr_t>(handle));
  FileStatus status;
  if (!file_.Status(status)) return Fail(OutputStatus::CannotCreate, file_.Error());
  if (IsSource(status)) return Fail(OutputStatus::SameAsSource, 0);
  mode_ = Mode::InPlace;
  if (!SetEndOfFile(Native(file_))) return Fail(OutputStatus::CannotCreate, LastError());
  return {};
}

SystemError Output::SetAttributes(const CommitOptions& options) {
  if (options.attributes == nullptr) return 0;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(Native(file_), FileBasicInfo, &basic, sizeof basic)) {
    return LastError();
  }
  // Nanoseconds since 1970 to 100 ns steps since 1601.
  basic.LastAccessTime.QuadPart = options.attributes->accessed / 100 + 116444736000000000;
  basic.LastWriteTime.QuadPart = options.attributes->modified / 100 + 116444736000000000;
  if (options.attributes->mode == 0444) basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (!SetFileInformationByHandle(Native(file_), FileBasicInfo, &basic, sizeof basic)) {
    return LastError();
  }
  return 0;
}

OutputResult Output::Commit(const CommitOptions& options) {
  if (mode_ == Mode::Direct || mode_ == Mode::InPlace) {
    // A device that cannot be flushed has nothing to flush.
    if ((options.flushData || mode_ == Mode::InPlace) && !file_.Sync() &&
        file_.Error() != ERROR_INVALID_FUNCTION && file_.Error() != ERROR_INVALID_HANDLE) {
      return Fail(OutputStatus::WriteFailed, file_.Error());
    }
    if (!file_.Close()) return Fail(OutputStatus::WriteFailed, file_.Error());
    mode_ = Mode::Closed;
    return {};
  }
  if (mode_ != Mode::Named) return OutputResult(OutputStatus::CannotCreate, ERROR_INVALID_HANDLE);
  if (const SystemError error = SetAttributes(options)) {
    return Fail(OutputStatus::WriteFailed, error);
  }
  // What replaces a file is on the disk before the old one is let go.
  if ((options.flushData || replacing_) && !options.dataFlushed && !file_.Sync()) {
    return Fail(OutputStatus::WriteFailed, file_.Error());
  }
  // The last word on the same-file question, for a rename that may replace; one
  // that may not fails on any name taken meanwhile, a source's included.
  if (existing_ == ExistingOutput::Replace) {
    FileStatus now;
    folder_->Inspect(name_, now);
    if (IsSource(now)) return Fail(OutputStatus::SameAsSource, 0);
  }

  const std::wstring target = ExtendedPath(JoinPath(folder_->Path(), name_));
  std::vector<wchar_t> full(32768);
  const DWORD length =
      GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return Fail(OutputStatus::CannotCreate, LastError());
  std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
  rename->ReplaceIfExists = existing_ == ExistingOutput::Replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = length * sizeof(wchar_t);
  CopyMemory(rename->FileName, full.data(), length * sizeof(wchar_t));

  HANDLE handle = Native(file_);
  AcquireSRWLockShared(&unmarked);
  SetDeletion(handle, false);
  const bool renamed = SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                                  static_cast<DWORD>(record.size())) != 0;
  const SystemError error = renamed ? 0 : LastError();
  if (!renamed) SetDeletion(handle, true);
  ReleaseSRWLockShared(&unmarked);
  if (!renamed) {
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Fail(Taken(), 0);
    return Fail(OutputStatus::CannotCreate, error);
  }
  temporary_.clear();
  mode_ = Mode::Closed;
  folder_.reset();
  if (!file_.Close()) return OutputResult(OutputStatus::WriteFailed, file_.Error());
  return {};
}

void Output::Abandon() {
  if (mode_ == Mode::InPlace) {
    // The old content is gone already; an empty file does not pass for a whole one.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (SetFilePointerEx(Native(file_), zero, nullptr, FILE_BEGIN)) SetEndOfFile(Native(file_));
  }
  file_.Close();
  if (!temporary_.empty()) {
    // Gone already where it was marked for deletion.
    DeleteFileW(ExtendedPath(JoinPath(folder_->Path(), temporary_)).c_str());
    temporary_.clear();
  }
  mode_ = Mode::Closed;
  folder_.reset();
}

// A temporary file is marked for deletion until its commit: the system removes
// what a killed run leaves, and nothing is left for another run to clean.
void RemoveAbandonedTemporaries(const Folder&) {}

// Every temporary is marked for deletion from here on, and none is made or
// named: the system removes them all when the process ends.
void RemoveTemporaryOutputs() { AcquireSRWLockExclusive(&unmarked); }
