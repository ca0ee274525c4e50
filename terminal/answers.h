// Answers typed on standard input, one line at a time, in bounded memory.
//
//   AnswerReader answers;
//   Answer a = answers.Read();
//   if (a.kind == AnswerKind::Line) use(a.text);
#pragma once

#include <cstddef>
#include <string>

// The longest line that is taken as an answer; a longer one is read to its end and dropped.
inline constexpr std::size_t kLongestAnswer = 4096;

enum class AnswerKind {
  Line,     // a line, without its line feed and one carriage return before it
  Invalid,  // a line that is longer than kLongestAnswer or holds a NUL byte
  End,      // the end of input
};

struct Answer {
  AnswerKind kind = AnswerKind::End;
  std::string text;
};

class AnswerReader {
 public:
  Answer Read();

 private:
  bool Fill();  // false at the end of input or on an error
  char buffer_[4096];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};
