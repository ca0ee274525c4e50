// The texts of --info, and the JSON string that every JSON line uses.
//
//   WriteText(Stream::Output, json ? InfoJson(source) : InfoText(source));
#pragma once

#include <string>
#include <string_view>

#include "frontend.h"
#include "json.h"
#include "messages.h"

std::string InfoText(const SourceDescription& source);
std::string InfoJson(const SourceDescription& source);
std::string JsonError(std::string_view file, const Outcome& outcome, Edition edition);
// {"caption", "cause", "text"} of a failure's or a warning's cause: the cause's
// own name for scripts, the caption and text in the edition for people.
std::string JsonMessage(Cause cause, const std::string& text);
// The last line of a --json run: {"summary": {"converted", "skipped", "failed",
// "notConverted", "status"}}, with "dryRun": true for a dry run.
std::string SummaryJson(const Counts& counts, long long status);
