// A command's outcome: its status, its one line, and the table of exit codes.
#include "cli/outcome.h"

#include <sysexits.h>

#include "outside/profile_status.h"

namespace kjobs {

int ExitCode(Status status) {
  struct Row {
    Status status;
    int code;
  };
  static constexpr Row kTable[] = {
      {Status::kOk, EX_OK},
      {Status::kUsage, EX_USAGE},
      {Status::kBadData, EX_DATAERR},
      {Status::kNoInput, EX_NOINPUT},
      {Status::kCannotCreate, EX_CANTCREAT},
      {Status::kTempFail, EX_TEMPFAIL},
      // Of sysexits' codes the one that no other fault of kjobs uses, for
      // the remote side's answer that did not arrive.
      {Status::kUnknownOutcome, EX_PROTOCOL},
      {Status::kIoError, EX_IOERR},
      {Status::kUnavailable, EX_UNAVAILABLE},
      {Status::kConfig, EX_CONFIG},
      {Status::kSoftware, EX_SOFTWARE},
  };
  for (Row const& row : kTable) {
    if (row.status == status) return row.code;
  }
  return EX_SOFTWARE;
}

Status StatusOfStore(unsigned long storeStatus) {
  switch (storeStatus) {
    case kProfileOk:
      return Status::kOk;
    case kProfileLocked:
    case kProfileBusy:
    case kProfileLockFileReplaced:  // nothing was committed; the next try locks the new file
      return Status::kTempFail;
    case kProfileOutcomeUnknown:
      return Status::kUnknownOutcome;
    case kProfileCorrupt:
      return Status::kBadData;
    case kProfileConnectionLost:
      return Status::kUnavailable;
    case kProfileReadOnly:
      return Status::kCannotCreate;
    default:
      return Status::kIoError;
  }
}

std::string StoreMessage(std::string const& what, unsigned long storeStatus) {
  return what + ": " + StatusText(storeStatus);
}

}  // namespace kjobs
