// The Windows program's batch: many files, or folders, dropped onto it at once.
// Every source's header is checked before the outputs are looked at; one folder
// picker asks where they go, opening once one source has passed while the rest
// are checked; one question asks about outputs that exist; a progress window
// with a Cancel button shows the work of the parallel workers; one message
// box tells how it ended. The core's driver runs it on a thread of its own, and
// asks its questions through the window's thread.
//
//   return RunDroppedBatch({"C:\\sound\\a.PCM", "C:\\sound\\bgm"});
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

int RunDroppedBatch(const std::vector<std::string>& sources);

// A message box with one OK button, and the icon given.
void ShowMessage(const std::string& text, std::string_view caption, UINT icon = 0);
