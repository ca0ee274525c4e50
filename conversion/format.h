// The one formatter of every text: "%s" takes the next text argument, "%u" the
// next number, "%%" is a percent sign, all in a single pass, so that whatever
// an argument holds ("%s", "%u", "%n", "%%") appears literally.
//
//   Format("ファイル %s のデータは %u バイト足りない", {path, missing});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

class FormatArgument {
 public:
  FormatArgument(std::string_view text) : text_(text) {}
  FormatArgument(const std::string& text) : text_(text) {}
  FormatArgument(const char* text) : text_(text) {}
  template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
  FormatArgument(Number number) : number_(static_cast<std::uint64_t>(number)), isNumber_(true) {}

  bool IsNumber() const { return isNumber_; }
  std::string_view Text() const { return text_; }
  std::uint64_t Number() const { return number_; }

 private:
  std::string_view text_;
  std::uint64_t number_ = 0;
  bool isNumber_ = false;
};

// The text arguments fill the "%s"s in turn and the numbers the "%u"s, each
// kind in its own order; a placeholder without an argument is left out.
std::string Format(std::string_view text, std::initializer_list<FormatArgument> arguments);
// The placeholders of `text` in order, "s" or "u" each: "su" for "%s ... %u".
std::string Placeholders(std::string_view text);
