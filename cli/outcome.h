// What a command ends with: a status that says which kind of failure it was,
// and the one line that tells the person what is wrong and what is expected.
// One table turns each status into the exit code of <sysexits.h>.
#ifndef KJOBS_CLI_OUTCOME_H_
#define KJOBS_CLI_OUTCOME_H_

#include <string>

namespace kjobs {

enum class Status {
  kOk,
  kUsage,         // the command line is wrong: option, argument, field, moment
  kBadData,       // a value is well formed but unusable: a rule that cannot fire
  kNoInput,       // a profile, session or event that is not there
  kCannotCreate,  // a profile that cannot be created, a name already taken
  kTempFail,      // a lock held by another writer, a busy store: try again
  kUnknownOutcome,  // a commit whose answer was lost: the change may or may not be saved
  kIoError,       // the store failed to read, write or commit
  kUnavailable,   // a profile server that cannot be reached
  kConfig,        // stored secrets that this machine's key cannot decrypt
  kSoftware,      // anything else the command did not expect
};

struct Outcome {
  Status status = Status::kOk;
  std::string message;  // one line, without the program name; empty on success

  bool ok() const { return status == Status::kOk; }
};

inline Outcome Success() {
  return Outcome{};
}
inline Outcome Failure(Status status, std::string message) {
  return Outcome{status, std::move(message)};
}

// The <sysexits.h> code of a status (0 for kOk).
int ExitCode(Status status);

// A store status (outside/profile_status.h) as the command's status: a
// refused lock or a busy store is temporary, a commit whose answer was lost
// of unknown outcome (never temporary: trying again could make the change
// twice), a damaged store bad data, a lost server unavailable, everything
// else an I/O failure.
Status StatusOfStore(unsigned long storeStatus);

// "what: the store's text for status".
std::string StoreMessage(std::string const& what, unsigned long storeStatus);

}  // namespace kjobs

#endif  // KJOBS_CLI_OUTCOME_H_
