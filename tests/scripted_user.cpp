/*
 * Answers the converter's messages and questions from the one global user: each call is recorded
 * first, then a question takes its next queued answer, or cancel or no when none is left.
 */
#include "scripted_user.h"

#include "converter.h"

ScriptedUser user;

void ShowMessage(const std::string& text, const std::string& caption) {
  user.events.push_back(caption + "|" + text);
}

std::optional<std::string> AskOutputPath() {
  user.events.push_back("ask");
  // Runs before the queue is read, so a hook can still change the answer.
  if (user.atQuestion) user.atQuestion();
  if (user.paths.empty()) return std::nullopt;
  std::optional<std::string> path = user.paths.front();
  user.paths.pop_front();
  return path;
}

bool ConfirmOverwrite(const std::string& path) {
  user.events.push_back("confirm|" + path);
  if (user.atConfirm) user.atConfirm();
  if (user.confirmations.empty()) return false;
  const bool answer = user.confirmations.front();
  user.confirmations.pop_front();
  return answer;
}
