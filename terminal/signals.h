// Interruption of the terminal program: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// remove the temporary outputs in progress, then end the process by the same
// signal, so its status is 128 + the signal's number and nothing else changes
// on disk. The signals are taken by a thread of their own with sigwait, not by
// a handler, so the cleaning up runs as ordinary code beside the workers.
//
//   int main() { StartSignalCleanup(); ... }  // before any other thread starts
#pragma once

void StartSignalCleanup();
