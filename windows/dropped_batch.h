// The Windows program's batch: many files, or folders, dropped onto it at once.
// Every source's header is checked first; one folder picker asks where the
// outputs go; one question asks about outputs that exist; a progress window
// with a Cancel button shows the work of the parallel workers; one message
// box tells how it ended.
//
//   return RunDroppedBatch({"C:\\sound\\a.PCM", "C:\\sound\\bgm"});
#pragma once

#include <string>
#include <vector>

int RunDroppedBatch(const std::vector<std::string>& sources);
