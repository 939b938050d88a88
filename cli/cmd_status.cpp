// kjobs status [--tz ZONE] [--json]: how many agents are alive (with a
// warning when none is: nothing will run), then one line per event, in the order of
// their next firing: NEXT (instant and zone, and whether a clock change
// moved it or its wall time comes twice), LEFT, LAST (the instant of the
// latest journal entry), LAST SUCCESS (of the latest succeeded run; "(that
// run)" when it is the last), RESULT, the event and its sessions. A result that
// needs a look (failed, interrupted, missed firings, a session that is not
// stored) is written in capitals and the line begins with "!". NEXT adds
// when the firing starts where its run policy delays it, or that it is
// skipped or postponed by request, and RESULT the retry a failed run is owed
// ("failed (exit 1), retry 2 of 3 at ...") and a pause.
#include <time.h>

#include <algorithm>

#include "agent/journal.h"
#include "app/json_documents.h"
#include "app/status_view.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/policy_options.h"
#include "cli/run_text.h"
#include "cli/shown_text.h"
#include "cli/text_table.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

struct StatusOptions {
  std::string tz;
  bool json = false;
};


std::string ResultText(kjobs::RunEntry const& entry) {
  std::string text = kjobs::RunStateName(entry.record.state);
  if (entry.record.state == kjobs::RunState::kFailed ||
      entry.record.state == kjobs::RunState::kTimedOut) {
    if (entry.signal != 0) text += " (signal " + std::to_string(entry.signal) + ")";
    else if (entry.exitStatus > 0) text += " (exit " + std::to_string(entry.exitStatus) + ")";
  }
  // The reason of a firing not run: "skipped: still running", "skipped by
  // request", "skipped: condition not met: network (waited 1h)".
  if (entry.record.state == kjobs::RunState::kSkipped) {
    std::string const reason = entry.reason.empty() ? "still running" : entry.reason;
    text = reason.rfind("skipped", 0) == 0 ? reason : text + ": " + reason;
  }
  // The totals alone: the new ones are history's.
  if (entry.filesTotal >= 0) text += ", " + std::to_string(entry.filesTotal) + (entry.filesTotal == 1 ? " file" : " files");
  if (entry.bytesTotal >= 0) text += ", " + kjobs::ShownBytes(entry.bytesTotal);
  return text;
}

// The RESULT of a row: the last run's, else "-"; "inactive" for an inactive
// event; "missed N" when firings passed unrun.
std::string ResultText(StatusRow const& row, AgentZone const& zone) {
  if (row.waiting) {
    std::string const& scope = row.waiting->scope;
    return "waiting: cap of " +
           (scope.empty() ? std::string("the fleet") : "pool " + scope.substr(sizeof kPoolPin - 1)) +
           " (" + std::to_string(row.waiting->running) + " running)";
  }
  if (row.missed > 0) return "missed " + std::to_string(row.missed);
  if (!row.active) return "inactive";
  std::optional<Pause> const& pause = row.controls.pause ? row.controls.pause : row.allPause;
  std::string const paused =
      !pause ? std::string()
             : std::string(row.controls.pause ? "paused" : "every event paused") + " since " +
                   zone.Shown(pause->since) +
                   (pause->until ? " until " + zone.Shown(*pause->until) : std::string()) +
                   (pause->reason.empty() ? std::string() : " (" + pause->reason + ")");
  std::string const held =
      paused.empty() && row.waitingSince
          ? "waiting for " + row.waitingFor + " since " + zone.Shown(*row.waitingSince)
          : paused;
  if (!row.last) return held.empty() ? "-" : held;
  std::string text = (held.empty() ? "" : held + "; last ") + ResultText(*row.last);
  if (row.timedOut && row.last->record.state != RunState::kTimedOut) text += ", timed out";
  if (row.retryAt) {
    text += ", retry " + std::to_string(row.retry) + " of " + std::to_string(row.policy.retries) +
            " at " + zone.Shown(*row.retryAt);
  }
  return text;
}

Outcome run_status(Invocation& invocation, StatusOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  kjobs::UnixTime const now = static_cast<kjobs::UnixTime>(::time(nullptr));
  StatusView view;
  outcome = OutcomeOf(ReadStatusView(opened->profile()->Store(), zone, now, AgentsLookOptions(), &view));
  for (LeftOut const& entry : view.leftOut) invocation.Warn(LeftOutWarning(entry));
  if (!outcome.ok()) return outcome;
  std::vector<StatusRow> const& rows = view.rows;
  AgentsView const& agents = view.agents;

  if (options.json) {
    kjobs::WriteJson(*invocation.out, StatusDocument(rows, agents, zone, now));
    return Success();
  }

  if (rows.empty()) {
    *invocation.out << "no events in the schedule\n";
    return Success();
  }
  if (agents.alive == 0) {
    *invocation.out << "! no agent is running: nothing will run\n";
  } else {
    *invocation.out << "  agents alive: " << agents.alive << "\n";
  }
  struct Line {
    std::string mark, next, left, last, success, result, event, sessions;
  };
  std::vector<Line> lines = {
      {"", "NEXT", "LEFT", "LAST", "LAST SUCCESS", "RESULT", "EVENT", "SESSIONS"}};
  for (StatusRow const& row : rows) {
    Line line;
    line.mark = row.attention ? "!" : "";
    line.next = row.next ? zone.Shown(*row.next) : "-";
    if (row.nextMark == WallMark::kGap) line.next += ", moved by the clock change";
    if (row.nextMark == WallMark::kFold) line.next += ", first of two";
    if (row.plannedStart) line.next += ", starts " + zone.Shown(*row.plannedStart);
    if (row.nextSkipped) line.next += ", skipped by request";
    if (row.postponedFiring) {
      line.next = row.next && *row.postponedFiring == *row.next
                      ? line.next + ", postponed to " + zone.Shown(*row.postponedStart)
                      : zone.Shown(*row.postponedStart) + " (postponed from " +
                            zone.Shown(*row.postponedFiring) + ")";
    }
    line.left = row.next ? ShownSpan((*row.next - now) * 1000) : "-";
    line.last = row.last ? zone.Shown(EntryMoment(*row.last)) : "-";
    line.success = !row.lastSuccess ? "-"
                   : row.last && row.last->runId == row.lastSuccess->runId
                       ? "(that run)"
                       : zone.Shown(EntryMoment(*row.lastSuccess));
    line.result = ResultText(row, zone);
    if (row.attention) std::transform(line.result.begin(), line.result.end(), line.result.begin(), ::toupper);
    line.event = std::to_string(row.event);
    std::string sessions;
    for (std::string const& name : row.sessions) {
      bool const missing = std::find(row.missingSessions.begin(), row.missingSessions.end(), name) !=
                           row.missingSessions.end();
      sessions += (sessions.empty() ? "" : ", ") + kjobs::ShownText(name) +
                  (missing ? " (not stored)" : "");
    }
    if (!row.placement.on.empty()) {
      sessions += "  on " + kjobs::ShownText(row.placement.on) +
                  (row.unserved ? " (NO LIVE AGENT HAS IT)" : "");
    }
    line.sessions = sessions;
    lines.push_back(line);
  }
  // The mark stands before the table, not in a column of its own: a
  // schedule that needs no look still indents its lines by two.
  std::vector<std::vector<std::string>> cells;
  for (Line const& line : lines) {
    cells.push_back(
        {line.next, line.left, line.last, line.success, line.result, line.event, line.sessions});
  }
  std::vector<std::string> const laidOut = TableLines(cells);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    *invocation.out << (lines[i].mark.empty() ? "  " : lines[i].mark + " ") << laidOut[i] << '\n';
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
