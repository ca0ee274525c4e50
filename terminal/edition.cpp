/*
 * Picks Japanese or English by handing the first non-empty variable to EditionForLanguage, with
 * SystemEdition as the fallback.
 */
#include "edition.h"

#include <cstdlib>

#include "system.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Edition EditionForLanguage(std::string_view language) {
  // LANGUAGE lists several, "ja:en"; the first decides.
  language = language.substr(0, language.find(':'));
  std::size_t end = 0;
  while (end < language.size() && IsAsciiLetter(language[end])) ++end;
  const std::string_view code = language.substr(0, end);
  // The whole leading run of letters must match: "ja_JP.UTF-8" gives "ja", while "jav" stays "jav"
  // and means English.
  return code == "ja" ? Edition::Japanese : Edition::English;
}

Edition EditionFromEnvironment() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return EditionForLanguage(value);
  }
  return SystemEdition();
}
