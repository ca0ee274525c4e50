#include "converter.h"

#include "file.h"
#include "messages.h"
#include "wave_writer.h"
#include "xpcm_header.h"

namespace {

int Fail(const Message& message, const std::string& path = {}) {
  ShowMessage(WithPath(message.text, path), std::string(message.caption));
  return kExitFailed;
}

const Message* RefusalOf(XpcmVerdict verdict) {
  switch (verdict) {
    case XpcmVerdict::NotXpcm:
      return &kMessages.notXpcm;
    case XpcmVerdict::UnsupportedVariant:
      return &kMessages.unsupportedVariant;
    case XpcmVerdict::BadDataSize:
      return &kMessages.badDataSize;
    case XpcmVerdict::ReadFailed:
      return &kMessages.readFailed;
    case XpcmVerdict::Accepted:
      break;
  }
  return nullptr;
}

// The ".wav" rule: a path without any dot, folders included, gets the extension.
bool AppendWaveExtension(std::string& path) {
  if (path.find('.') != std::string::npos) return false;
  path += ".wav";
  return true;
}

}  // namespace

int RunConverter(const std::string& commandTail) {
  if (commandTail.empty()) {
    ShowMessage(std::string(kMessages.usage.text), std::string(kMessages.usage.caption));
    return kExitUsage;
  }

  File source;
  if (!OpenForReading(commandTail, source)) return Fail(kMessages.cannotRead, commandTail);
  if (const Message* refusal = RefusalOf(CheckXpcmHeader(source))) {
    return Fail(*refusal, commandTail);
  }

  std::optional<std::string> chosen = AskOutputPath();
  if (!chosen) return kExitSilent;
  std::string destinationPath = std::move(*chosen);
  const bool extended = AppendWaveExtension(destinationPath);

  // Creating the destination would empty the source before it is read.
  if (NamesSameFile(source, destinationPath)) {
    return Fail(kMessages.sameAsSource, destinationPath);
  }
  // The user agreed to replace the name as entered, not the one with ".wav" added.
  if (extended && PathExists(destinationPath) && !ConfirmOverwrite(destinationPath)) {
    return kExitSilent;
  }

  File destination;
  if (!CreateForWriting(destinationPath, destination)) {
    return Fail(kMessages.cannotCreate, destinationPath);
  }
  FileIdentity created;  // stays "not regular" if unknown, so nothing is ever removed blindly
  destination.Identity(created);

  XpcmHeader header;
  WaveWriteStatus status = WaveWriteStatus::ReadFailed;
  if (ReadXpcmHeader(source, header)) status = WriteWaveFile(header, source, destination);
  if (status != WaveWriteStatus::Written) {
    destination.Close();
    RemovePartialOutput(destinationPath, created);
    return status == WaveWriteStatus::ReadFailed ? Fail(kMessages.readFailed, commandTail)
                                                 : Fail(kMessages.writeFailed, destinationPath);
  }

  ShowMessage(std::string(kMessages.finished.text), std::string(kMessages.finished.caption));
  return kExitConverted;  // both files close here, after the message has been dismissed
}
