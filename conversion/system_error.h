// The system's reasons, as each platform numbers them: errno on POSIX (and in
// the browser, whose C library numbers them the same way), GetLastError() on
// Windows. Every store speaks in its platform's numbers, the in-memory one too,
// so that a reason reads the same whichever store met it. Each platform's folder
// defines these.
//
//   if (IsDiskFullError(error)) ...          // the files after it would fail the same way
//   std::string why = DescribeSystemError(error);   // "No space left on device"
#pragma once

#include <string>

// 0, or the system's code for what went wrong.
using SystemError = int;

// The system's own description of an error, in one line.
std::string DescribeSystemError(SystemError error);
// Whether the reason says the disk, or the user's share of it, is full.
bool IsDiskFullError(SystemError error);

// The codes for the reasons the core and the in-memory store give themselves.
extern const SystemError kErrorNotFound;      // no such file or folder
extern const SystemError kErrorExists;        // the name is taken
extern const SystemError kErrorIsFolder;      // a folder where a file must be
extern const SystemError kErrorNotFolder;     // a file where a folder must be
extern const SystemError kErrorIsLink;        // a link where none may be followed
extern const SystemError kErrorAccess;        // not permitted
extern const SystemError kErrorNoSpace;       // the disk is full
extern const SystemError kErrorIo;            // the device failed
extern const SystemError kErrorOutOfMemory;   // no memory for a copy buffer
extern const SystemError kErrorNameTooLong;   // a name longer than its file system takes
extern const SystemError kErrorNotSupported;  // the store cannot do this

// Not system codes, but reasons of the core's own. The file at a planned
// source's name is not the file planned:
inline constexpr SystemError kChangedSource = -1;
// A name the system keeps for a device of its own (CON, AUX, COM1 on Windows):
inline constexpr SystemError kReservedName = -2;
// The file opened for writing is the one it must never be, the source:
inline constexpr SystemError kIsTheSource = -3;
