// Which edition of the texts the terminal program speaks: from the first of
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not empty.
#pragma once

#include <string_view>

#include "messages.h"

// The edition for a language setting such as "ja_JP.UTF-8", "en:de" or "C":
// Japanese for ja; English for any other, C, POSIX and none included, as the
// texts of most programs are where nothing else is asked for.
Edition EditionForLanguage(std::string_view language);
// The edition the variables choose; where none is set, the system's (system.h).
Edition EditionFromEnvironment();
