// What the terminal front end asks of the system, with a POSIX and a Windows
// form picked by the build: its standard streams, the terminal's width, the
// signals (on Windows, the console's Ctrl-C, Ctrl-Break and close), the
// arguments, and the edition a user gets where nothing chooses one.
//
//   WriteText(Stream::Error, line);          // whole lines, never interleaved
//   StartSignalCleanup([&](long long status) { ... });  // before any other thread starts
//   EnsureSignalCleanup();                   // before a batch starts its workers
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "outcome.h"

enum class Stream { Input, Output, Error };

// Whether the stream is a terminal (a console, on Windows).
bool IsTerminal(Stream stream);
// Writes whole lines, each in as few writes as the system allows, so that lines
// from parallel workers never interleave; text for a Windows console is written
// as UTF-16, any other as UTF-8. False when the stream refuses it (a full disk);
// one that nobody reads any more ends the process (EndByBrokenPipe).
bool WriteText(Stream stream, std::string_view text);
// Reads what standard input has, up to `size` bytes of UTF-8; 0 at its end.
std::size_t ReadInput(char* buffer, std::size_t size);
// The terminal's width in columns, asked anew at each call; 80 when unknown.
unsigned TerminalColumns();
// Whether the terminal takes "\x1b[K" to clear the rest of a line.
bool ErasesWithEscape();

// Every way out of the program is clean. POSIX: each signal whose default ends
// the process (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, VTALRM, PROF, XCPU)
// removes the temporary outputs, then ends the process by the same signal, so its
// status is 128 + the signal's number; the signals are taken by a thread of their
// own, so the cleaning up runs as ordinary code; SIGXFSZ is ignored, so a file past
// the size limit is one write failure. Windows: Ctrl-C, Ctrl-Break and closing the
// console end the process with the status a console program gets from Ctrl-C,
// and the temporary outputs, marked for deletion until their commit, go with it.
// `beforeEnd`, when given, runs on an interrupt once no output gets a name any
// more, with the status the process ends with: the summary of the run.
// On POSIX the thread starts only when it is needed: just before the first
// temporary output with a name appears, or at EnsureSignalCleanup. Until then a
// signal ends the process by its default action, which leaves nothing behind: an
// output without a name goes with the process, and the run of one file in one
// thread, as fast as cat, pays for no thread.
void StartSignalCleanup(std::function<void(long long status)> beforeEnd = {});
// Starts the cleanup's thread now, before any other thread: the run is long
// enough that an interrupt should tell what it did.
void EnsureSignalCleanup();
// For the main thread at its end: when an interrupt is being taken, waits for the
// thread that takes it to sum up and end the process, which it does.
void AwaitInterrupt();
// Ends the process as a broken pipe on standard output or error must: the
// temporary outputs removed, then status 141 (SIGPIPE, where there are signals).
[[noreturn]] void EndByBrokenPipe();
// Whether a failure's reason is a pipe that nobody reads any more.
bool IsBrokenPipe(SystemError error);

// Whether a backslash separates folders in a path (Windows), so that no name holds one.
extern const bool kBackslashSeparates;

// The program's arguments as UTF-8, its name first; on Windows /? is --help.
std::vector<std::string> Arguments(int argc, char** argv);
// The sources with their patterns expanded, where the shell leaves that to the
// program (Windows): a * or ? in the last part of a path stands for the names in
// its folder that fit it, whatever their case, in the order the batch gives a
// folder's files; a pattern that fits nothing stays, and fails naming itself.
std::vector<std::string> ExpandPatterns(const std::vector<std::string>& sources);
// The edition where no environment variable chooses one: English on POSIX, the
// user's own Windows language (Japanese for Japanese) on Windows.
Edition SystemEdition();
