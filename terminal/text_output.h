// Whole lines to a descriptor, each in as few writes as the system allows, so
// that lines from parallel workers never interleave within a line.
//
//   WriteText(STDERR_FILENO, source + ": " + caption + ": " + text + "\n");
#pragma once

#include <string_view>

// False when the descriptor refuses it (a full disk); a pipe that nobody reads
// any more ends the process (EndByBrokenPipe).
bool WriteText(int descriptor, std::string_view text);
