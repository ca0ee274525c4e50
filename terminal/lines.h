// The lines of the unattended run and of --info, each one whole line:
//
//   SOURCE: CAPTION: TEXT        a failure, with the system's reason where there is one
//   SOURCE: Warning: TEXT        a warning about a source, converted or skipped all the same
//   CAPTION: TEXT                the summary, "OK" or "ConversionError"
//   rsd_conv: CAPTION: TEXT      a full disk, which stopped the run
//
// Every name in them is shown escaped (display.h).
#pragma once

#include <string>
#include <string_view>

#include "messages.h"
#include "outcome.h"

std::string FailureLine(std::string_view source, const Outcome& outcome, Edition edition);
// One warning about a source.
std::string WarningLine(std::string_view source, Cause warning, const Outcome& outcome,
                        Edition edition);
// Every warning of the outcome, one line each; empty when it has none.
std::string WarningLines(std::string_view source, const Outcome& outcome, Edition edition);
std::string SummaryLine(const Counts& counts, Edition edition);
std::string DiskFullLine(const Counts& counts, Edition edition);
