// The journal of notices that could not be delivered: each failure that
// outlasted its attempts, kept beside the run journal so that `kjobs
// notify` shows it on any machine.
//
// Stored layout (TAB between the levels):
//   "kjobs" TAB "Notify Failures" TAB id   "Target", "Happening", "Event",
//       "Run Id", "Machine", "At" (seconds since the epoch), "Attempts",
//       "Error"
// id is "at run-id target"; the last kKeptFailures are kept.
#ifndef KJOBS_ALERTS_NOTIFY_FAILURES_H_
#define KJOBS_ALERTS_NOTIFY_FAILURES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

constexpr std::size_t kKeptFailures = 100;

struct KJOBS_EXPORT NotifyFailure {
  std::string target;
  std::string happening;  // "failure", "missed", "start", "test", ...
  unsigned long event = 0;
  std::string runId;
  std::string machine;
  UnixTime at = 0;
  int attempts = 0;
  std::string error;
};

// Writes failure and drops the oldest beyond kKeptFailures. Does not flush.
KJOBS_EXPORT unsigned long WriteNotifyFailure(QProfile* profile, unsigned long context,
                                              NotifyFailure const& failure);
// Every kept failure, oldest first.
KJOBS_EXPORT unsigned long ReadNotifyFailures(QProfile* profile,
                                              std::vector<NotifyFailure>* failures);

}  // namespace kjobs

#endif  // KJOBS_ALERTS_NOTIFY_FAILURES_H_
