// The conversion's texts, in two editions, Japanese and English, with one table
// from each cause to its caption and text. Captions are the same in both
// editions. UTF-8; the Windows layer converts to UTF-16 at its boundary. Each
// front end keeps its own texts in a table of the same shape in its folder.
//
// clang-format off
//   Edition edition = Edition::English;                // chosen by the front end
//   std::string line = Describe(outcome, edition);     // "Cannot read file x. (Permission denied)"
//   std::string_view caption = CaptionOf(outcome);     // "FileOpenError"
// clang-format on
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

enum class Edition : std::uint8_t { Japanese, English };

// One text in both editions, its caption, and the placeholders it takes in
// order ("s" for each %s, "u" for each %u), which both editions must have.
struct Texts {
  std::string_view caption;
  std::string_view japanese;
  std::string_view english;
  std::string_view placeholders;
  std::string_view In(Edition edition) const {
    return edition == Edition::English && !english.empty() ? english : japanese;
  }
};

// A row of a table of texts indexed by `Key`: each row names its text, so that
// the compiler checks the order (TextsInOrder).
template <typename Key>
struct TextRow {
  Key key;
  Texts texts;
};
// Whether `rows` holds one row for each text of `Key`, each at its text's place.
template <typename Key, std::size_t N>
constexpr bool TextsInOrder(const TextRow<Key> (&rows)[N]) {
  if (N != static_cast<std::size_t>(Key::Count)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].key != static_cast<Key>(i)) return false;
  }
  return true;
}

// The converter's name and version: "ロウセンダPCMファイルコンバータ Ver0.00".
std::string_view Title();
// The project's version alone: "0.00".
std::string_view Version();

// The caption and texts of a cause: %s is the outcome's path (then its other name),
// %u the bytes filled.
const Texts& TextsOf(Cause cause);
// The cause's own name, "NotXpcm": the same in every edition, for scripts.
std::string_view NameOf(Cause cause);

// The conversion's other texts.
enum class CoreText : std::uint8_t {
  Finished,        // the single run's completion
  ConfirmReplace,  // %s: the output the ".wav" rule named, which exists
  Summary,         // %u converted, %u skipped, %u failed
  DiskFull,        // %u: the sources not tried
  Stopped,         // a cancelled or interrupted batch: %u converted, skipped, failed, not converted
  DryRunSummary,   // what a run would do: %u converted, skipped, failed
  Count,
};
const Texts& TextsOf(CoreText text);
// The summary's caption when something failed, or a batch was stopped.
inline constexpr std::string_view kFailedCaption = "ConversionError";

// How a front end shows a name in a text: a terminal escapes what it would act
// on, a list may show it shorter.
using NameShown = std::function<std::string(std::string_view name)>;
// The path that the text of `cause` names first: the outcome's path, or its
// output for a warning about the output; empty when the text names none.
std::string_view NamedPath(Cause cause, const Outcome& outcome);

// The outcome's text in `edition`, its path in place and the system's reason
// after it: "ファイル x を作成できません。 (Permission denied)". Empty for a plain success.
std::string Describe(const Outcome& outcome, Edition edition, const NameShown& shown = {});
std::string_view CaptionOf(const Outcome& outcome);
// The warnings of an outcome, each with its text: a skipped duplicate, a link
// the walk did not take, data filled with 0xFF, a rate of 0, an output that may
// not be on the disk yet, an access list its file system did not take.
std::vector<Cause> WarningsOf(const Outcome& outcome);
std::string DescribeWarning(Cause warning, const Outcome& outcome, Edition edition,
                            const NameShown& shown = {});

// A batch's counts, and its summary: caption and text; a stopped batch's says so.
struct Counts {
  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t notTried = 0;  // left when a full disk or a cancel stopped the run
  bool diskFull = false;
  bool cancelled = false;
  bool dryRun = false;  // what a run would do, which nothing has done
  bool Failed() const { return failed > 0 || diskFull; }
  // Counts one source's outcome: converted, skipped, failed (a full disk noted),
  // or not converted.
  void Add(const Outcome& outcome);
};
struct Message {
  std::string_view caption;
  std::string text;
};
Message SummaryOf(const Counts& counts, Edition edition);
Message DiskFullOf(const Counts& counts, Edition edition);
