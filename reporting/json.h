// JSON for the front ends that speak JSON: the terminal's --json lines and the
// web page's messages from its worker.
//
//   "{\"file\": " + JsonString(path) + ", \"status\": \"" + std::string(StatusWord(outcome, false))
//   +
//       "\", \"warnings\": " + JsonWarnings(outcome, edition) + "}"
#pragma once

#include <string>
#include <string_view>

#include "messages.h"
#include "outcome.h"

// A JSON string. Bytes that are not UTF-8 become the escapes \udc80 to \udcff,
// as Python's "surrogateescape" reads them, so that no name is lost.
std::string JsonString(std::string_view text);
// {"caption", "cause", "text"} of a failure's or a warning's cause: the cause's
// own name for scripts, the caption and `text` in the edition for people.
std::string JsonMessage(Cause cause, const std::string& text);
// The outcome's warnings, each as JsonMessage gives it, in a JSON array.
std::string JsonWarnings(const Outcome& outcome, Edition edition, const NameShown& shown = {});
// What became of a source, in one word: "converted", "replaced", "skipped" or
// "failed"; in a dry run, what would: "convert", "replace", "skip" or "failed".
std::string_view StatusWord(const Outcome& outcome, bool dryRun);
