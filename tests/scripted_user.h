// A scripted user for the tests that run the converter: it records every
// message and question and answers from queues, so tests see exactly what a
// person would have seen.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ScriptedUser {
  std::vector<std::string> events;               // "Caption|text", "ask", "confirm|path"
  std::deque<std::optional<std::string>> paths;  // answers to the output question; empty: cancel
  std::deque<bool> confirmations;                // answers to ConfirmOverwrite; empty: no
  std::function<void()> atQuestion;              // looks at the disk while the dialog is open
  std::function<void()> atConfirm;               // ... and while the overwrite question waits
};

extern ScriptedUser user;
