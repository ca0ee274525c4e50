#include "converter.h"

#include <memory>

#include "conversion.h"
#include "file_system.h"
#include "messages.h"

namespace {

int Fail(const Outcome& outcome) {
  const MessageCatalogue& texts = Messages();
  ShowMessage(Describe(outcome, texts), std::string(CaptionOf(outcome, texts)));
  return kExitFailed;
}

// The ".wav" rule: a path without any dot, folders included, gets the extension.
bool AppendWaveExtension(std::string& path) {
  if (path.find('.') != std::string::npos) return false;
  path += ".wav";
  return true;
}

// Asks until the answer names a place for a file that the user agreed to; nothing on cancel.
std::optional<std::string> AskDestination() {
  for (;;) {
    std::optional<std::string> chosen = AskOutputPath();
    if (!chosen) return std::nullopt;
    std::string destination = std::move(*chosen);
    const bool extended = AppendWaveExtension(destination);
    if (InspectPath(destination).kind == PathKind::Folder) continue;
    // The user agreed to replace the name as entered, not the one with ".wav" added.
    if (extended && PathExists(destination) && !ConfirmOverwrite(destination)) continue;
    return destination;
  }
}

}  // namespace

int RunConverter(const std::string& commandTail, const RunOptions& options) {
  const MessageCatalogue& texts = Messages();
  if (commandTail.empty()) {
    ShowMessage(std::string(texts.usage.text), std::string(texts.usage.caption));
    return kExitUsage;
  }

  CheckedSource source;
  const Outcome opened = OpenSource(commandTail, source);
  if (opened.kind != OutcomeKind::Done) return Fail(opened);

  const std::optional<std::string> destination = AskDestination();
  if (!destination) return kExitSilent;

  // What exists now was agreed to; what appears from here on is not replaced.
  const ExistingOutput existing =
      PathExists(*destination) ? ExistingOutput::Replace : ExistingOutput::Refuse;
  const std::unique_ptr<CopyBuffer> buffer(new CopyBuffer);
  const Outcome written = WriteConversion(source, *destination, existing, options.sync, *buffer);
  if (written.kind != OutcomeKind::Done) return Fail(written);

  if (!options.quiet) {
    ShowMessage(std::string(texts.finished.text), std::string(texts.finished.caption));
  }
  return kExitConverted;  // the source closes here, after the message has been dismissed
}
