// The facts of a notice as a JSON document, an environment and a mail
// (notice.h).
#include "alerts/notice.h"

#include <nlohmann/json.hpp>

namespace kjobs {

namespace {

// Renders one run's facts in three forms: a JSON document, a list of environment variables and a
// mail. MakeNotice copies the facts and writes the scheduled instant as text, and the three
// renderers then work from that copy alone, so they may run later and on another thread. They
// share OutputTail for the end of the output, but differ on unknown values: the document writes
// null, the environment an empty value or no variable, and the mail mostly leaves the line out.
std::string Sessions(std::vector<std::string> const& sessions, char const* between) {
  std::string text;
  for (std::string const& session : sessions) text += (text.empty() ? "" : between) + session;
  return text;
}

// Adding 1000 and dropping the first digit keeps the leading zeros of the milliseconds: 2045 gives
// "2" and "1045" cut to "045", so "2.045". The duration must not be negative.
std::string Seconds(long durationMs) {
  std::string text = std::to_string(durationMs / 1000) + "." +
                     std::to_string(1000 + durationMs % 1000).substr(1);
  return text;
}

}  // namespace

Notice MakeNotice(std::string const& happening, std::string const& profile, RunHeard const& run,
                  AgentZone const& zone) {
  Notice notice;
  notice.happening = happening;
  notice.profile = profile;
  notice.run = run;
  notice.scheduled = zone.Iso8601(run.entry.record.scheduled);
  return notice;
}

// Walks back from the end, newline by newline, so the cost depends on the tail and not on the
// whole output. Output with too few lines is returned whole.
std::string OutputTail(std::string const& output) {
  std::size_t lines = 0;
  std::size_t at = output.size();
  // A last newline ends the last line rather than starting an empty one.
  if (at > 0 && output[at - 1] == '\n') --at;
  while (at > 0) {
    std::size_t const newline = output.rfind('\n', at - 1);
    if (newline == std::string::npos) return output;
    if (++lines == kNoticeTailLines) return output.substr(newline + 1);
    at = newline;
  }
  return output;
}

std::string NoticeDocument(Notice const& notice) {
  RunEntry const& entry = notice.run.entry;
  // Both instants must be set. A notice of a start or of a missed firing otherwise would show an
  // exit status and a duration that mean nothing; those keys become null instead.
  bool const ended = entry.ended != 0 && entry.started != 0;
  // A negative figure stands for unknown and becomes null, while 0 is a real figure and stays 0.
  auto known = [](long long value) {
    return value >= 0 ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
  };
  // The ordered kind keeps the keys in the order they are set here; the plain json type would sort
  // them by name.
  nlohmann::ordered_json document;
  document["kjobs-notice"] = 1;
  document["happening"] = notice.happening;
  document["profile"] = notice.profile;
  document["event"] = entry.event;
  document["description"] = notice.run.description;
  document["sessions"] = notice.run.sessions;
  document["scheduled"] = notice.scheduled;
  document["scheduled-unix"] = entry.record.scheduled;
  document["result"] = RunStateName(entry.record.state);
  document["exit-status"] = ended ? known(entry.exitStatus) : nullptr;
  document["signal"] = ended && entry.signal != 0 ? nlohmann::ordered_json(entry.signal) : nullptr;
  document["duration-seconds"] =
      ended ? nlohmann::ordered_json(static_cast<double>(entry.durationMs) / 1000.0) : nullptr;
  document["files-new"] = known(entry.filesNew);
  document["files-total"] = known(entry.filesTotal);
  document["bytes-new"] = known(entry.bytesNew);
  document["bytes-total"] = known(entry.bytesTotal);
  document["reason"] = entry.reason.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.reason);
  document["output-tail"] = OutputTail(entry.output);
  document["attempt"] = entry.record.attempt;
  document["manual"] = entry.record.manual;
  document["catch-up"] = entry.catchUp;
  document["machine"] = entry.machine;
  document["run-id"] = entry.runId.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.runId);
  // Bytes that are not UTF-8 (an engine's output) are replaced, not refused.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Unlike the document, this does not ask whether the run ended: an exit status below 0 or a signal
// of 0 gives an empty value, and the duration is always written, "0.000" for zero.
std::vector<std::string> NoticeEnvironment(Notice const& notice) {
  RunEntry const& entry = notice.run.entry;
  std::vector<std::string> env = {
      "KJOBS_HAPPENING=" + notice.happening,
      "KJOBS_PROFILE=" + notice.profile,
      "KJOBS_EVENT=" + std::to_string(entry.event),
      "KJOBS_EVENT_DESCRIPTION=" + notice.run.description,
      "KJOBS_SESSIONS=" + Sessions(notice.run.sessions, "\n"),
      "KJOBS_SESSION=" + (notice.run.sessions.empty() ? "" : notice.run.sessions[0]),
      "KJOBS_SCHEDULED_AT=" + notice.scheduled,
      "KJOBS_RUN_ID=" + entry.runId,
      "KJOBS_RESULT=" + std::string(RunStateName(entry.record.state)),
      "KJOBS_EXIT_STATUS=" + (entry.exitStatus >= 0 ? std::to_string(entry.exitStatus) : ""),
      "KJOBS_SIGNAL=" + (entry.signal != 0 ? std::to_string(entry.signal) : ""),
      "KJOBS_DURATION=" + Seconds(entry.durationMs),
      "KJOBS_REASON=" + entry.reason,
      "KJOBS_OUTPUT_TAIL=" + OutputTail(entry.output),
      "KJOBS_MACHINE=" + entry.machine,
      "KJOBS_ATTEMPT=" + std::to_string(entry.record.attempt)};
  std::pair<char const*, long long> const figures[] = {{"KJOBS_FILES_NEW=", entry.filesNew},
                                                       {"KJOBS_FILES_TOTAL=", entry.filesTotal},
                                                       {"KJOBS_BYTES_NEW=", entry.bytesNew},
                                                       {"KJOBS_BYTES_TOTAL=", entry.bytesTotal}};
  // An unknown figure leaves its variable out altogether, so a command can tell it from a figure
  // of 0.
  for (auto const& [name, value] : figures) {
    if (value >= 0) env.push_back(name + std::to_string(value));
  }
  // A value cannot hold a NUL; the output's would cut the variable short.
  for (std::string& entryText : env) {
    for (char& c : entryText) c = c == '\0' ? '?' : c;
  }
  return env;
}

std::string NoticeMail(Notice const& notice, std::string const& address) {
  RunEntry const& entry = notice.run.entry;
  std::string subject = "kjobs: event " + std::to_string(entry.event) + " (" +
                        Sessions(notice.run.sessions, ", ") + "): " + notice.happening;
  // Session names and the like may hold line breaks, and a break here would end the Subject header
  // and turn the rest into further header lines or body.
  for (char& c : subject) c = c == '\r' || c == '\n' ? ' ' : c;
  std::string body = "Happening: " + notice.happening + "\nEvent: " + std::to_string(entry.event) +
                     "\nSessions: " + Sessions(notice.run.sessions, ", ") +
                     "\nScheduled: " + notice.scheduled +
                     "\nResult: " + RunStateName(entry.record.state) +
                     "\nMachine: " + entry.machine + "\nRun: " + entry.runId + "\n";
  if (entry.exitStatus >= 0) body += "Exit status: " + std::to_string(entry.exitStatus) + "\n";
  if (!entry.reason.empty()) body += "Reason: " + entry.reason + "\n";
  std::string const tail = OutputTail(entry.output);
  // The tail's own last newline is kept, and one is added only when it is missing, so the mail
  // ends with exactly one added or kept. The emptiness check must come first, as back() needs a
  // character.
  if (!tail.empty()) body += "\nOutput (last lines):\n" + tail + (tail.back() == '\n' ? "" : "\n");
  // The empty line after Content-Type ends the headers. The To header is where `sendmail -t` finds
  // the recipient.
  return "To: " + address + "\nSubject: " + subject +
         "\nContent-Type: text/plain; charset=UTF-8\n\n" + body;
}

}  // namespace kjobs
