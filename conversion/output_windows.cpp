// Windows form of Output: a hidden name in the target's folder, marked for
// deletion until the commit so that a killed process leaves nothing, and a
// rename by handle that replaces the target in one step.
#include <windows.h>

#include <vector>

#include "file_system.h"
#include "output.h"
#include "wide_text.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

SystemError LastError() { return static_cast<SystemError>(GetLastError()); }

HANDLE Native(const File& file) { return reinterpret_cast<HANDLE>(file.Handle()); }

std::intptr_t Owned(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

bool SetDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The file a symbolic link leads to; any other path stays as it is.
std::string FollowLinks(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  HANDLE handle = CreateFileW(Widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::vector<wchar_t> final(32768);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
  CloseHandle(handle);
  return length > 0 && length < final.size() ? Narrow(std::wstring(final.data(), length)) : path;
}

// Opens an existing target for writing where it is; `isSource` when it is the source.
SystemError OpenExisting(const std::string& target, const FileIdentity& source, bool& isSource,
                         File& opened) {
  isSource = false;
  HANDLE handle =
      CreateFileW(Widen(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  opened = File(Owned(handle));
  FileIdentity identity;
  if (!opened.Identity(identity)) {
    const SystemError error = opened.Error();
    opened.Close();
    return error;
  }
  if (SameFile(identity, source)) {
    isSource = true;
    opened.Close();
  }
  return 0;
}

}  // namespace

OutputResult Output::Open(const std::string& path, const FileIdentity& source,
                          ExistingOutput existing) {
  Abandon();
  existing_ = existing;
  source_ = source;
  replacing_ = false;
  target_ = FollowLinks(path);
  const PathInfo info = InspectPath(target_);
  if (info.error != 0) return Fail(OutputStatus::CannotCreate, info.error);
  switch (info.kind) {
    case PathKind::Missing:
      return CreateTemporary();
    case PathKind::Folder:
      return Fail(OutputStatus::CannotCreate, ERROR_DIRECTORY);
    case PathKind::Regular:
      return OpenRegular(source, info);
    case PathKind::Other:
      break;
  }
  // A device such as NUL, or a pipe, is written as it is.
  bool isSource = false;
  if (const SystemError error = OpenExisting(target_, source, isSource, file_)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (isSource) return Fail(OutputStatus::SameAsSource, 0);
  mode_ = Mode::Direct;
  return {};
}

OutputResult Output::OpenRegular(const FileIdentity& source, const PathInfo& info) {
  if (SameFile(info.identity, source)) return Fail(OutputStatus::SameAsSource, 0);
  if (existing_ != ExistingOutput::Replace) return Fail(Taken(), 0);
  // A read-only file is not replaced behind its back.
  const DWORD attributes = GetFileAttributesW(Widen(target_).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Fail(OutputStatus::CannotCreate, ERROR_ACCESS_DENIED);
  }
  replacing_ = true;
  const OutputResult created = CreateTemporary();
  if (created.status == OutputStatus::Done || created.error != ERROR_ACCESS_DENIED) {
    return created;
  }
  // The folder refuses a new file, but the file itself may be written: in place.
  bool isSource = false;
  if (const SystemError error = OpenExisting(target_, source, isSource, file_)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (isSource) return Fail(OutputStatus::SameAsSource, 0);
  mode_ = Mode::InPlace;
  if (!SetEndOfFile(Native(file_))) return Fail(OutputStatus::CannotCreate, LastError());
  return {};
}

OutputResult Output::CreateTemporary() {
  const std::string folder(FolderOf(target_));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(folder);
    HANDLE handle = CreateFileW(Widen(name).c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_ = File(Owned(handle));
      temporary_ = name;
      mode_ = Mode::Named;
      // Marked for deletion until the commit: a killed process leaves nothing behind.
      SetDeletion(handle, true);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return OutputResult(OutputStatus::CannotCreate, LastError());
    }
  }
  return OutputResult(OutputStatus::CannotCreate, ERROR_FILE_EXISTS);
}

OutputResult Output::Commit(bool sync) {
  if (mode_ == Mode::Direct || mode_ == Mode::InPlace) {
    // A device that cannot be flushed has nothing to flush.
    if ((sync || mode_ == Mode::InPlace) && !file_.Sync() &&
        file_.Error() != ERROR_INVALID_FUNCTION && file_.Error() != ERROR_INVALID_HANDLE) {
      return Fail(OutputStatus::WriteFailed, file_.Error());
    }
    if (!file_.Close()) return Fail(OutputStatus::WriteFailed, file_.Error());
    mode_ = Mode::Closed;
    return {};
  }
  // What replaces a file is on the disk before the old one is let go.
  if ((sync || replacing_) && !file_.Sync()) return Fail(OutputStatus::WriteFailed, file_.Error());
  // The last word on the same-file question: nothing is asked between it and the rename.
  if (SameFile(InspectPath(target_).identity, source_)) {
    return Fail(OutputStatus::SameAsSource, 0);
  }

  const std::wstring wideTarget = Widen(target_);
  std::vector<wchar_t> full(32768);
  const DWORD length =
      GetFullPathNameW(wideTarget.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return Fail(OutputStatus::CannotCreate, LastError());
  std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
  rename->ReplaceIfExists = existing_ == ExistingOutput::Replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = length * sizeof(wchar_t);
  CopyMemory(rename->FileName, full.data(), length * sizeof(wchar_t));

  HANDLE handle = Native(file_);
  SetDeletion(handle, false);
  if (!SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                  static_cast<DWORD>(record.size()))) {
    const SystemError error = LastError();
    SetDeletion(handle, true);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Fail(Taken(), 0);
    return Fail(OutputStatus::CannotCreate, error);
  }
  temporary_.clear();
  mode_ = Mode::Closed;
  if (!file_.Close()) return OutputResult(OutputStatus::WriteFailed, file_.Error());
  return {};
}

void Output::Abandon() {
  if (mode_ == Mode::Closed) return;
  if (mode_ == Mode::InPlace) {
    // The old content is gone already; an empty file does not pass for a whole one.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (SetFilePointerEx(Native(file_), zero, nullptr, FILE_BEGIN)) SetEndOfFile(Native(file_));
  }
  file_.Close();
  if (!temporary_.empty()) {
    DeleteFileW(Widen(temporary_).c_str());  // gone already where it was marked for deletion
    temporary_.clear();
  }
  mode_ = Mode::Closed;
}

void RemoveTemporaryOutputs() {}
