// The metrics document (metrics_text.h): the status rows, the history and
// the agents' heartbeats, written as Prometheus families.
#include "app/metrics_text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "app/agents_view.h"
#include "app/journal_rows.h"

namespace kjobs {

namespace {

// A label value escaped as the format asks: backslash, double quote, line end.
std::string LabelValue(std::string const& text) {
  std::string escaped;
  for (char const c : text) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

// Gathers the document in the order of the calls. The format wants a family's samples together
// under its HELP and TYPE lines, so write all samples of one name before opening the next family.
class Exposition {
 public:
  // Opens a family; its samples follow.
  void Family(std::string const& name, char const* type, char const* help) {
    text_ << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << ' ' << type << '\n';
  }
  void Sample(std::string const& name, std::string const& labels, double value) {
    // A stream of its own keeps this precision off text_. Seventeen significant digits bring a
    // double back exactly, where the default six would write the instant 1700000000 as 1.7e+09.
    std::ostringstream number;
    number.precision(17);
    number << value;
    text_ << name << '{' << labels << "} " << number.str() << '\n';
  }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

}  // namespace

// Does all three reads before it writes anything, so a failed read returns its status and leaves
// *text as it was.
AppStatus WriteMetrics(QProfile* store, AgentZone const& zone, UnixTime now,
                       AgentsViewOptions const& look, std::string* text) {
  std::vector<StatusRow> rows;
  AppStatus status = ReadStatus(store, zone, now, &rows);
  if (!status.ok()) return status;
  std::vector<RunEntry> entries;
  status = ReadHistory(store, 0, std::nullopt, &entries);
  if (!status.ok()) return status;
  AgentsView agents;
  status = ReadAgents(store, now, look, &agents);
  if (!status.ok()) return status;

  // The labels of each event, made once so that every family names the event alike; sessions a and
  // b of event 3 give event="3",sessions="a,b". The keys also serve below as the set of events to
  // count.
  std::map<unsigned long, std::string> labels;
  for (StatusRow const& row : rows) {
    std::string sessions;
    for (std::string const& name : row.sessions) sessions += (sessions.empty() ? "" : ",") + name;
    labels[row.event] = "event=\"" + std::to_string(row.event) + "\",sessions=\"" +
                        LabelValue(sessions) + "\"";
  }
  Exposition out;
  // Writes one gauge family with a sample per event. A value of nullopt leaves that event's sample
  // out instead of writing a misleading zero; the family's HELP and TYPE lines are written even
  // so.
  auto perEvent = [&](std::string const& name, char const* help, auto value) {
    out.Family(name, "gauge", help);
    for (StatusRow const& row : rows) {
      std::optional<double> const v = value(row);
      if (v) out.Sample(name, labels[row.event], *v);
    }
  };
  perEvent("kjobs_event_last_success_timestamp_seconds", "When the event's last successful run started.",
           [](StatusRow const& row) -> std::optional<double> {
             if (!row.lastSuccess) return std::nullopt;
             return static_cast<double>(EntryMoment(*row.lastSuccess));
           });
  perEvent("kjobs_event_last_run_timestamp_seconds", "When the event's latest journal entry happened.",
           [](StatusRow const& row) -> std::optional<double> {
             if (!row.last) return std::nullopt;
             return static_cast<double>(EntryMoment(*row.last));
           });
  perEvent("kjobs_event_last_run_duration_seconds", "How long the event's latest run took.",
           [](StatusRow const& row) -> std::optional<double> {
             // An entry that never started has no duration to show; for the others milliseconds
             // become seconds, 1500 giving 1.5.
             if (!row.last || row.last->started == 0) return std::nullopt;
             return row.last->durationMs / 1000.0;
           });
  perEvent("kjobs_event_last_success_files", "Files in the snapshot of the last success, as its engine reported.",
           [](StatusRow const& row) -> std::optional<double> {
             // A negative total means that no figure is known, while 0 is a real count and is
             // written.
             if (!row.lastSuccess || row.lastSuccess->filesTotal < 0) return std::nullopt;
             return static_cast<double>(row.lastSuccess->filesTotal);
           });
  perEvent("kjobs_event_last_success_bytes", "Bytes in the snapshot of the last success, as its engine reported.",
           [](StatusRow const& row) -> std::optional<double> {
             if (!row.lastSuccess || row.lastSuccess->bytesTotal < 0) return std::nullopt;
             return static_cast<double>(row.lastSuccess->bytesTotal);
           });
  perEvent("kjobs_event_next_firing_timestamp_seconds", "The event's next firing.",
           [](StatusRow const& row) -> std::optional<double> {
             if (!row.next) return std::nullopt;
             return static_cast<double>(*row.next);
           });
  perEvent("kjobs_event_active", "1 when the event is active.",
           [](StatusRow const& row) -> std::optional<double> { return row.active ? 1.0 : 0.0; });

  std::map<unsigned long, std::map<std::string, long>> byResult;
  std::map<unsigned long, long> missed;
  // Seeded from the rows, so an event with no missed firings still gets a sample of 0; the entries
  // below add to the row's own count.
  for (StatusRow const& row : rows) missed[row.event] = row.missed;
  for (RunEntry const& entry : entries) {
    // Entries of an event without a status row are passed over. Counting them would make
    // labels[event] below insert an empty label set and write samples that name no event.
    if (labels.count(entry.event) == 0) continue;
    ++byResult[entry.event][RunStateName(entry.record.state)];
    // A missed entry stands for at least one firing, so a count of 0 adds 1 and a count of 4 adds
    // 4. A catch-up entry adds just the count it carries, which may be 0.
    if (entry.record.state == RunState::kMissed) missed[entry.event] += std::max(1L, entry.missed);
    else if (entry.catchUp) missed[entry.event] += entry.missed;
  }
  out.Family("kjobs_event_runs_total", "counter", "Journal entries of the event by result.");
  for (auto const& [event, counts] : byResult) {
    for (auto const& [result, count] : counts) {
      out.Sample("kjobs_event_runs_total", labels[event] + ",result=\"" + result + "\"",
                 static_cast<double>(count));
    }
  }
  out.Family("kjobs_event_missed_firings_total", "counter",
             "Firings of the event that were not run on time.");
  for (auto const& [event, count] : missed) {
    out.Sample("kjobs_event_missed_firings_total", labels[event], static_cast<double>(count));
  }
  out.Family("kjobs_agent_up", "gauge", "1 while the agent's heartbeat is fresh.");
  // An agent whose heartbeat is not judged alive keeps its sample, with the value 0. The pid tells
  // apart agents on one machine.
  for (AgentRow const& row : agents.agents) {
    out.Sample("kjobs_agent_up",
               "machine=\"" + LabelValue(row.beat.machine) + "\",pid=\"" + std::to_string(row.beat.pid) + "\"",
               row.liveness == AgentLiveness::kAlive ? 1.0 : 0.0);
  }
  out.Family("kjobs_agent_last_heartbeat_timestamp_seconds", "gauge", "The agent's last heartbeat.");
  for (AgentRow const& row : agents.agents) {
    out.Sample("kjobs_agent_last_heartbeat_timestamp_seconds",
               "machine=\"" + LabelValue(row.beat.machine) + "\",pid=\"" + std::to_string(row.beat.pid) + "\"",
               static_cast<double>(row.beat.lastBeat));
  }
  out.Family("kjobs_agents_alive", "gauge", "Agents whose heartbeat is fresh.");
  // A single figure for all agents, so the label set is empty and the line reads
  // kjobs_agents_alive{} 2.
  out.Sample("kjobs_agents_alive", "", agents.alive);
  *text = out.Text();
  return AppOk();
}

}  // namespace kjobs
