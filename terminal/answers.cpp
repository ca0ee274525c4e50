/*
 * Reads standard input in blocks and hands out one line per call. Read takes the bytes between at_
 * and end_ and calls Fill only once they are used up. What follows a line feed stays buffered for
 * the next call, so the same reader has to be kept for the whole input.
 */
#include "answers.h"

#include <algorithm>
#include <cstring>

#include "system.h"

bool AnswerReader::Fill() {
  const std::size_t got = ReadInput(buffer_, sizeof buffer_);
  at_ = 0;
  end_ = got;
  return got > 0;
}

Answer AnswerReader::Read() {
  Answer answer;
  bool any = false;
  bool invalid = false;
  for (;;) {
    if (at_ == end_ && !Fill()) break;
    any = true;
    const char* start = buffer_ + at_;
    const void* found = std::memchr(start, '\n', end_ - at_);
    const std::size_t length =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - start)
                         : end_ - at_;
    if (std::memchr(start, '\0', length) != nullptr) invalid = true;
    // One byte beyond the limit is kept, so that an overlong line is told apart.
    if (answer.text.size() <= kLongestAnswer) {
      answer.text.append(start, std::min(length, kLongestAnswer + 1 - answer.text.size()));
    }
    // Bytes that were not stored are passed over too, so the tail of a long line is not taken for
    // the next answer.
    at_ += length;
    if (found != nullptr) {
      ++at_;
      break;
    }
  }
  // A last line without a line feed has set any and is still returned; End comes with the call
  // after it.
  if (!any) return answer;  // AnswerKind::End
  if (!answer.text.empty() && answer.text.back() == '\r') answer.text.pop_back();
  answer.kind =
      invalid || answer.text.size() > kLongestAnswer ? AnswerKind::Invalid : AnswerKind::Line;
  if (answer.kind == AnswerKind::Invalid) answer.text.clear();
  return answer;
}
