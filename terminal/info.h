// The texts of --info, and the JSON lines of a failure and of the summary.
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
// The last line of a --json run: {"summary": {"converted", "skipped", "failed",
// "notConverted", "status"}}, with "dryRun": true for a dry run.
std::string SummaryJson(const Counts& counts, long long status);
