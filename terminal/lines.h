// The lines of the unattended run and of --info, each one whole line:
//
//   SOURCE: CAPTION: TEXT        a failure, with the system's reason where there is one
//   SOURCE: Warning: TEXT        a converted source that lacked data or has a rate of 0
//   CAPTION: TEXT                the summary, "OK" or "ConversionError"
//   rsd_conv: CAPTION: TEXT      a full disk, which stopped the run
#pragma once

#include <cstdint>
#include <string>

#include "batch.h"
#include "conversion.h"
#include "messages.h"

std::string FailureLine(const std::string& source, const Outcome& outcome,
                        const MessageCatalogue& texts);
std::string WarningLines(const std::string& source, std::uint64_t missingBytes, bool zeroRate,
                         const MessageCatalogue& texts);
std::string SummaryLine(const BatchCounts& counts, const MessageCatalogue& texts);
std::string DiskFullLine(const BatchCounts& counts, const MessageCatalogue& texts);
