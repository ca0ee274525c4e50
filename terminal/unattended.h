// The unattended run: every SOURCE converted without a question, on parallel
// workers, with one line on standard error per failure and warning, a progress
// line on a terminal, and a summary. Also --info, which prints each source's
// header instead.
//
//   return options.info ? RunInfo(options) : RunUnattended(options);
#pragma once

#include "options.h"

int RunUnattended(const Options& options);
int RunInfo(const Options& options);
