// Every text the converter shows: the messages of a run, the output question
// and the save dialog's title and filter labels. UTF-8; the Windows layer
// converts them to UTF-16 at its boundary.
//
//   ShowMessage(WithPath(kMessages.cannotRead.text, tail), kMessages.cannotRead.caption);
#pragma once

#include <string>
#include <string_view>

struct Message {
  std::string_view text;
  std::string_view caption;
};

struct MessageCatalogue {
  std::string_view title;  // the converter's name and version
  Message usage;
  Message cannotRead;  // %s: the command tail
  Message notXpcm;
  Message unsupportedVariant;
  Message badDataSize;
  Message sameAsSource;      // %s: the destination path
  Message cannotCreate;      // %s: the destination path
  Message readFailed;        // %s: the command tail
  Message writeFailed;       // %s: the destination path
  Message confirmOverwrite;  // %s: the destination path
  Message finished;
  std::string_view dialogTitle;
  std::string_view filterWaveLabel;
  std::string_view filterWavePattern;
  std::string_view filterAllLabel;
  std::string_view filterAllPattern;
};

extern const MessageCatalogue kMessages;

// Puts `path` in place of the first "%s" of `text`, as plain text: whatever the
// path holds ("%n", "%%", backslashes) appears literally.
std::string WithPath(std::string_view text, std::string_view path);
