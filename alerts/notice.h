// A notice: the facts of one happening (a run's start or end, a missed
// firing, a test) as every kind of target is told them, with the JSON
// document a webhook posts and the environment a notify command gets.
//
// The document (one object; keys always present, null where unknown):
//   "kjobs-notice": 1, "happening", "profile", "event", "description",
//   "sessions" (array), "scheduled" (ISO 8601 in the agent's zone),
//   "scheduled-unix", "result" (the journal's state name), "exit-status",
//   "signal", "duration-seconds", "files-new", "files-total", "bytes-new",
//   "bytes-total", "reason", "output-tail", "attempt", "manual",
//   "catch-up", "machine", "run-id"
#ifndef KJOBS_ALERTS_NOTICE_H_
#define KJOBS_ALERTS_NOTICE_H_

#include <string>
#include <vector>

#include "agent/agent_zone.h"
#include "agent/run_listener.h"
#include "outside/export.h"

namespace kjobs {

// The output's last lines that a notice carries.
constexpr std::size_t kNoticeTailLines = 20;

struct KJOBS_EXPORT Notice {
  std::string happening;  // failure, missed, timed-out, recovered, success, start, test
  std::string profile;
  RunHeard run;
  std::string scheduled;  // run.entry.record.scheduled in the agent's zone, ISO 8601
};

// The notice of run, its instants written in zone.
KJOBS_EXPORT Notice MakeNotice(std::string const& happening, std::string const& profile,
                               RunHeard const& run, AgentZone const& zone);
// The last kNoticeTailLines lines of output.
KJOBS_EXPORT std::string OutputTail(std::string const& output);
// The webhook's JSON document.
KJOBS_EXPORT std::string NoticeDocument(Notice const& notice);
// The notify command's variables ("NAME=value"): KJOBS_HAPPENING,
// KJOBS_PROFILE, KJOBS_EVENT, KJOBS_EVENT_DESCRIPTION, KJOBS_SESSIONS (one
// per line), KJOBS_SESSION (the first), KJOBS_SCHEDULED_AT, KJOBS_RUN_ID,
// KJOBS_RESULT, KJOBS_EXIT_STATUS, KJOBS_SIGNAL, KJOBS_DURATION (seconds),
// KJOBS_REASON, KJOBS_OUTPUT_TAIL, KJOBS_MACHINE, KJOBS_ATTEMPT, and
// KJOBS_FILES_NEW, KJOBS_FILES_TOTAL, KJOBS_BYTES_NEW, KJOBS_BYTES_TOTAL
// where known.
KJOBS_EXPORT std::vector<std::string> NoticeEnvironment(Notice const& notice);
// A mail of the notice, headers and body, for `sendmail -t`.
KJOBS_EXPORT std::string NoticeMail(Notice const& notice, std::string const& address);

}  // namespace kjobs

#endif  // KJOBS_ALERTS_NOTICE_H_
