// The POSIX names and reasons: "/" between a folder and a name, names that are
// their own keys, and errno. Nothing here calls the system, so that the browser's
// build, whose C library numbers its reasons the same way, shares it.
#include <cerrno>
#include <system_error>

#include "paths.h"
#include "system_error.h"

const char kPathSeparator = '/';

bool IsPathSeparator(char c) { return c == '/'; }

std::string NameKey(std::string_view name) { return std::string(name); }

bool IsPattern(std::string_view) { return false; }

std::string DescribeSystemError(SystemError error) {
  return std::generic_category().message(error);
}

bool IsDiskFullError(SystemError error) {
  return error == ENOSPC
#ifdef EDQUOT
         || error == EDQUOT
#endif
      ;
}

const SystemError kErrorNotFound = ENOENT;
const SystemError kErrorExists = EEXIST;
const SystemError kErrorIsFolder = EISDIR;
const SystemError kErrorNotFolder = ENOTDIR;
const SystemError kErrorIsLink = ELOOP;
const SystemError kErrorAccess = EACCES;
const SystemError kErrorNoSpace = ENOSPC;
const SystemError kErrorIo = EIO;
const SystemError kErrorOutOfMemory = ENOMEM;
const SystemError kErrorNameTooLong = ENAMETOOLONG;
const SystemError kErrorNotSupported = ENOTSUP;
