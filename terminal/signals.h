// Every way out of the terminal program is clean. Each signal whose default ends
// the process (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, VTALRM, PROF, XCPU)
// removes the temporary outputs in progress, then ends the process by the same
// signal, so its status is 128 + the signal's number and nothing else changes
// on disk. The signals are taken by a thread of their own with sigwait, not by
// a handler, so the cleaning up runs as ordinary code beside the workers.
// SIGXFSZ is ignored: a file past the size limit is one write failure.
//
//   int main() { StartSignalCleanup(); ... }  // before any other thread starts
#pragma once

#include <functional>

// `beforeEnd`, when given, runs on the signal thread after the clean-up and
// before the end, for SIGINT and SIGTERM: the summary of an interrupted run.
void StartSignalCleanup(std::function<void()> beforeEnd = {});
// Ends the process as a broken pipe on standard output or error must: the
// temporary outputs removed, then ended by SIGPIPE (status 141).
[[noreturn]] void EndByBrokenPipe();
