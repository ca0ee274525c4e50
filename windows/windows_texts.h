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
  ExistingOutputs,  // %u: how many planned outputs exist; captioned with the title
  BatchFinished,    // %u converted, %u skipped
  MoreFailures,     // %u: the failures not listed
  NoSources,        // nothing that could be converted was dropped
  ProgressFiles,    // %u of %u files
  ProgressTime,     // %u: the percentage done, %s: the time left
  Checking,         // %u: the sources found or checked so far
  Stopping,         // after Cancel, while the files in flight are abandoned
  CancelButton,
  Count,
};

const Texts& TextOf(WindowsText text);
