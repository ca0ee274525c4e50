/*
 * Fills placeholders from two queues of pointers, one for texts and one for numbers, each with its
 * own cursor; a companion scan lists the placeholders by the same rules.
 */
#include "format.h"

#include <vector>

std::string Format(std::string_view text, std::initializer_list<FormatArgument> arguments) {
  std::vector<const FormatArgument*> texts;
  std::vector<const FormatArgument*> numbers;
  for (const FormatArgument& argument : arguments) {
    (argument.IsNumber() ? numbers : texts).push_back(&argument);
  }
  std::size_t nextText = 0;
  std::size_t nextNumber = 0;
  std::string result;
  result.reserve(text.size() + 64);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // A '%' that ends the text has no kind after it and is copied as it is: "50%" stays "50%".
    if (c != '%' || at + 1 == text.size()) {
      result += c;
      continue;
    }
    const char kind = text[++at];
    if (kind == 's') {
      if (nextText < texts.size()) result.append(texts[nextText++]->Text());
    } else if (kind == 'u') {
      if (nextNumber < numbers.size()) result += std::to_string(numbers[nextNumber++]->Number());
    } else if (kind == '%') {
      result += '%';
    } else {
      result += '%';
      result += kind;
    }
  }
  return result;
}

std::string Placeholders(std::string_view text) {
  std::string found;
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '%') continue;
    // Stepping over the kind keeps "%%s" from counting as an "s".
    const char kind = text[++at];
    if (kind == 's' || kind == 'u') found += kind;
  }
  return found;
}
