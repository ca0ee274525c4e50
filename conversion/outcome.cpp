/*
 * Builds the outcomes of failed, skipped and stopped sources, turning two special error codes into
 * causes of their own, and tells from a failure's stored error whether the disk is full.
 */
#include "outcome.h"

#include <utility>

Outcome Failure(Cause cause, std::string path, SystemError error) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Failed;
  outcome.cause = cause;
  outcome.path = std::move(path);
  outcome.error = error;
  return outcome;
}

Outcome CannotCreate(std::string path, SystemError error) {
  // The special code only chooses the cause and is not passed on, so the outcome's error stays 0.
  return error == kReservedName ? Failure(Cause::ReservedName, std::move(path))
                                : Failure(Cause::CannotCreate, std::move(path), error);
}

Outcome ReadFailure(std::string path, SystemError error) {
  return error == kChangedSource ? Failure(Cause::SourceChanged, std::move(path))
                                 : Failure(Cause::ReadFailed, std::move(path), error);
}

Outcome Skipped(Cause cause, std::string path) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Skipped;
  outcome.cause = cause;
  outcome.path = std::move(path);
  return outcome;
}

Outcome Stopped(std::string path) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Stopped;
  outcome.path = std::move(path);
  return outcome;
}

bool IsDiskFull(const Outcome& outcome) {
  // An error of 0, as ReservedName and SourceChanged leave it here, never reaches IsDiskFullError.
  return outcome.kind == OutcomeKind::Failed && outcome.error != 0 &&
         IsDiskFullError(outcome.error);
}
