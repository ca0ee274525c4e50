// Every text the converter shows, in one catalogue with two editions, Japanese
// and English. Captions are the same in both. UTF-8; the Windows layer converts
// to UTF-16 at its boundary.
//
//   const MessageCatalogue& texts = Messages();
//   ShowMessage(WithPath(texts.cannotRead.text, tail), std::string(texts.cannotRead.caption));
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct Message {
  std::string_view text;
  std::string_view caption;
};

// %s stands for a path and %u for a count; WithPath and WithCounts fill them in.
struct MessageCatalogue {
  std::string_view title;  // the converter's name and version
  Message usage;           // the Windows program's: drop a file onto it
  Message cannotRead;      // %s: the source
  Message notXpcm;
  Message unsupportedVariant;
  Message badDataSize;
  Message sameAsSource;      // %s: the destination
  Message cannotCreate;      // %s: the destination
  Message readFailed;        // %s: the source
  Message sourceChanged;     // %s: the source
  Message writeFailed;       // %s: the destination
  Message confirmOverwrite;  // %s: the destination
  Message finished;
  Message fileExists;              // %s: the destination
  Message outputClash;             // %s: the destination
  Message noPcmFiles;              // %s: the folder
  Message cannotReadFolder;        // %s: the folder
  Message shortData;               // %s: the source, %u: the bytes filled
  Message zeroRate;                // %s: the source
  Message summary;                 // %u converted, %u skipped, %u failed; caption when none failed
  std::string_view failedCaption;  // the summary's caption when something failed
  Message diskFull;                // %u: the sources not tried
  Message noSources;               // nothing that could be converted was dropped
  Message existingOutputs;         // %u: how many planned outputs exist
  Message batchFinished;           // %u converted, %u skipped
  std::string_view moreFailures;   // %u: the failures not listed
  std::string_view dialogTitle;
  std::string_view folderDialogTitle;
  std::string_view filterWaveLabel;
  std::string_view filterWavePattern;
  std::string_view filterAllLabel;
  std::string_view filterAllPattern;
  std::string_view progressFiles;  // %u of %u files
  std::string_view cancelButton;
  std::string_view timeLeft;  // %s: a time such as 1:05
  // The terminal program's.
  std::string_view overwriteSuffix;  // after the overwrite question
  std::string_view terminalUsage;
  std::string_view seeHelp;        // ends each command-line error
  std::string_view unknownOption;  // %s: the option
  std::string_view missingValue;   // %s: the option
  std::string_view noSource;
  std::string_view outputNeedsOneFile;
  std::string_view outputWithDirectory;
  std::string_view forceWithNoClobber;
  std::string_view jsonWithoutInfo;
  std::string_view badJobs;  // %s: the value given
  std::string_view terminalOutput;
};

extern const MessageCatalogue kJapaneseMessages;
extern const MessageCatalogue kEnglishMessages;

// The edition in use; Japanese until a front end chooses.
const MessageCatalogue& Messages();
void UseMessages(const MessageCatalogue& edition);
// The edition for a language setting such as "ja_JP.UTF-8", "en:de" or "C":
// Japanese for ja, for none, for C and for POSIX; English for any other.
const MessageCatalogue& EditionForLanguage(std::string_view language);

// Puts `path` in place of the first "%s" of `text`, as plain text: whatever the
// path holds ("%n", "%%", backslashes) appears literally.
std::string WithPath(std::string_view text, std::string_view path);
// Puts the counts in decimal in place of the "%u"s of `text`, in turn.
std::string WithCounts(std::string_view text, std::initializer_list<std::uint64_t> counts);
