// kjobs status [--tz ZONE] [--json]: one line per event, in the order of
// their next firing: NEXT (instant and zone), LEFT, LAST (the instant of the
// latest journal entry), RESULT, the event and its sessions. A result that
// needs a look (failed, interrupted, missed firings, a session that is not
// stored) is written in capitals and the line begins with "!".
#include <time.h>

#include <algorithm>

#include "agent/journal.h"
#include "cli/agent_schedule.h"
#include "cli/commands.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

// Seconds after which a firing that has not run counts as missed.
constexpr UnixTime kMissedAfter = 5;

struct StatusOptions {
  std::string tz;
  bool json = false;
};


struct Row {
  AgentEvent const* event = nullptr;
  std::optional<kjobs::UnixTime> next;
  std::optional<kjobs::RunEntry> last;
  long missed = 0;
  std::vector<std::string> missingSessions;
  bool alarm = false;
  std::string result;
};


std::string ResultText(kjobs::RunEntry const& entry) {
  std::string text = kjobs::RunStateName(entry.record.state);
  if (entry.record.state == kjobs::RunState::kFailed) {
    if (entry.signal != 0) text += " (signal " + std::to_string(entry.signal) + ")";
    else if (entry.exitStatus > 0) text += " (exit " + std::to_string(entry.exitStatus) + ")";
  }
  if (entry.record.state == kjobs::RunState::kSkipped) text += ": still running";
  return text;
}

Outcome run_status(Invocation& invocation, StatusOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  AgentSchedule schedule;
  Outcome const outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, &schedule);
  if (!outcome.ok()) return outcome;

  kjobs::Journal journal(opened->profile()->Store(), false);
  kjobs::UnixTime const now = static_cast<kjobs::UnixTime>(::time(nullptr));
  std::vector<Row> rows;
  for (AgentEvent const& event : schedule.events) {
    Row row;
    row.event = &event;
    kjobs::EventJournal read;
    std::vector<kjobs::RunEntry> entries;
    unsigned long const status = journal.Read(event.planned.number, &read, &entries);
    if (status != kProfileOk) {
      return Failure(StatusOfStore(status), StoreMessage("cannot read the journal", status));
    }
    for (std::string const& problem : read.unreadable) {
      invocation.Warn("event " + std::to_string(event.planned.number) + ": journal " + problem + "; left out");
    }
    if (event.planned.active) row.next = event.planned.nextFiring(now);
    for (kjobs::RunEntry const& entry : entries) {
      if (!row.last || EntryMoment(entry) >= EntryMoment(*row.last)) row.last = entry;
    }
    // Firings passed unrun: what an agent starting now would catch up.
    // One a few seconds old counts already (a running agent starts a firing
    // within a second).
    kjobs::PlanOptions missedSoon;
    missedSoon.grace = kMissedAfter;
    kjobs::EventPlan const plan = kjobs::PlanEvent(event.planned, read, now, missedSoon);
    for (kjobs::PlanAction const& action : plan.actions) {
      if (action.catchUp || action.kind == kjobs::ActionKind::kRecordMissed) {
        row.missed = std::max(row.missed, action.missed);
      }
    }
    row.missingSessions = schedule.MissingSessions(event);
    row.result = row.last ? ResultText(*row.last) : "-";
    if (!event.planned.active) row.result = "inactive";
    kjobs::RunState const state = row.last ? row.last->record.state : kjobs::RunState::kSucceeded;
    bool const bad = state == kjobs::RunState::kFailed || state == kjobs::RunState::kInterrupted ||
                     state == kjobs::RunState::kMissed;
    if (row.missed > 0) row.result = "missed " + std::to_string(row.missed);
    row.alarm = bad || row.missed > 0 || !row.missingSessions.empty();
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](Row const& a, Row const& b) {
    if (a.next.has_value() != b.next.has_value()) return a.next.has_value();
    return a.next && *a.next < *b.next;
  });

  if (options.json) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (Row const& row : rows) {
      nlohmann::ordered_json item;
      item["event"] = row.event->planned.number;
      item["description"] = row.event->description;
      item["active"] = row.event->planned.active;
      item["next"] = row.next ? nlohmann::ordered_json(zone.Iso8601(*row.next)) : nullptr;
      item["zone"] = zone.Name();
      item["left-seconds"] = row.next ? nlohmann::ordered_json(*row.next - now) : nullptr;
      item["last"] = row.last ? nlohmann::ordered_json(zone.Iso8601(EntryMoment(*row.last))) : nullptr;
      item["result"] = row.last ? nlohmann::ordered_json(kjobs::RunStateName(row.last->record.state))
                                : nullptr;
      item["exit-status"] = row.last && row.last->exitStatus >= 0
                                ? nlohmann::ordered_json(row.last->exitStatus)
                                : nullptr;
      item["missed"] = row.missed;
      item["sessions"] = row.event->sessions;
      item["missing-sessions"] = row.missingSessions;
      item["attention"] = row.alarm;
      listed.push_back(item);
    }
    kjobs::WriteJson(*invocation.out, listed);
    return Success();
  }

  if (rows.empty()) {
    *invocation.out << "no events in the schedule\n";
    return Success();
  }
  struct Line {
    std::string mark, next, left, last, result, event, sessions;
  };
  std::vector<Line> lines = {{"", "NEXT", "LEFT", "LAST", "RESULT", "EVENT", "SESSIONS"}};
  for (Row const& row : rows) {
    Line line;
    line.mark = row.alarm ? "!" : "";
    line.next = row.next ? zone.Shown(*row.next) : "-";
    line.left = row.next ? ShownSpan((*row.next - now) * 1000) : "-";
    line.last = row.last ? zone.Shown(EntryMoment(*row.last)) : "-";
    line.result = row.result;
    if (row.alarm) std::transform(line.result.begin(), line.result.end(), line.result.begin(), ::toupper);
    line.event = std::to_string(row.event->planned.number);
    std::string sessions;
    for (std::string const& name : row.event->sessions) {
      bool const missing = std::find(row.missingSessions.begin(), row.missingSessions.end(), name) !=
                           row.missingSessions.end();
      sessions += (sessions.empty() ? "" : ", ") + kjobs::ShownText(name) +
                  (missing ? " (not stored)" : "");
    }
    line.sessions = sessions;
    lines.push_back(line);
  }
  std::size_t widths[5] = {};
  for (Line const& line : lines) {
    std::string const* cells[5] = {&line.next, &line.left, &line.last, &line.result, &line.event};
    for (int i = 0; i < 5; ++i) widths[i] = std::max(widths[i], cells[i]->size());
  }
  for (Line const& line : lines) {
    std::string const* cells[5] = {&line.next, &line.left, &line.last, &line.result, &line.event};
    std::string text = line.mark.empty() ? "  " : line.mark + " ";
    for (int i = 0; i < 5; ++i) text += *cells[i] + std::string(widths[i] - cells[i]->size() + 2, ' ');
    *invocation.out << text << line.sessions << '\n';
  }
  return Success();
}

}  // namespace

void setup_status(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<StatusOptions>();
  CLI::App* sub = app.add_subcommand(
      "status", "Each event's next firing, last run and result, as the agent sees them");
  sub->add_option("--tz", options->tz, "The zone of the schedule's wall times");
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_status);
}

}  // namespace kjobs
