// The converter's single run, from the command tail to the final message, and
// the user-interface operations it requires of the platform layer (terminal/
// and windows/ each supply them; tests supply scripted ones).
//
//   int main() { return RunConverter(commandTail); }
#pragma once

#include <optional>
#include <string>

// Exit statuses of a run.
inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSilent = 3;  // the user cancelled

struct RunOptions {
  bool quiet = false;  // no completion message
  bool sync = false;   // the output reaches the disk before completion is told
};

// Runs one conversion of the file the command tail names, used unchanged as a
// UTF-8 path. Every outcome but a silent end is exactly one ShowMessage.
int RunConverter(const std::string& commandTail, const RunOptions& options = {});

// Shows a modal message with a single OK button; returns once it is dismissed.
void ShowMessage(const std::string& text, const std::string& caption);
// Asks for the destination; nothing when the user cancels. Before it returns the
// name of an existing file it has had the user agree to replace it.
std::optional<std::string> AskOutputPath();
// Asks whether the existing file `path` may be replaced.
bool ConfirmOverwrite(const std::string& path);
