// The Windows program's own texts: its usage, its dialogs and its progress
// window. It speaks Japanese; the conversion's texts are the core's (messages.h).
#pragma once

#include <cstdint>

#include "messages.h"

enum class WindowsText : std::uint8_t {
  Usage,  // no source given; captioned with the title
  SaveDialogTitle,
  FolderDialogTitle,
  FilterWaveLabel,
  FilterWavePattern,
  FilterAllLabel,
  FilterAllPattern,
  // %u: how many planned outputs exist, %s: a few of their names; captioned with the title
  ExistingOutputs,
  ExistingName,      // %s: one of those names, on a line of its own
  MoreNames,         // %u: the names not shown
  BatchFinished,     // %u converted, %u skipped
  NoSources,         // nothing that could be converted was dropped
  FailuresHeading,   // %u: the failures listed below it in the summary
  WarningsHeading,   // %u: the warnings listed below it
  ProgressFiles,     // %u of %u files
  ProgressTime,      // %u: the percentage done, %s: the time left
  MinimisedTitle,    // %u: the percentage done, %s: the title
  Checking,          // %u: the sources found or checked so far
  PreparingOutputs,  // after the folder is chosen, while the outputs are looked at
  Stopping,          // after Cancel, while the files in flight are abandoned
  CancelButton,
  Count,
};

const Texts& TextOf(WindowsText text);
