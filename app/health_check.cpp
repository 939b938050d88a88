// The health check (health_check.h) over the status rows and the agents
// view.
#include "app/health_check.h"

#include <algorithm>

#include "app/journal_rows.h"

namespace kjobs {

// Turns the agents view and the status rows into a list of findings, worst first, and one overall
// state. CheckHealth makes both reads before it judges anything, and fills *report only at the
// end, so a failed read leaves the caller's report as it was. Each event checked gives at most one
// finding. The overall state is the highest number among the findings, which makes the numeric
// order of HealthState part of the logic.
char const* HealthStateName(HealthState state) {
  switch (state) {
    case HealthState::kOk:
      return "OK";
    case HealthState::kWarning:
      return "WARNING";
    case HealthState::kCritical:
      return "CRITICAL";
    case HealthState::kUnknown:
      return "UNKNOWN";
  }
  // Reached only by a value outside the enumerators.
  return "UNKNOWN";
}

AppStatus CheckHealth(QProfile* store, AgentZone const& zone, UnixTime now,
                      HealthOptions const& options, HealthReport* report) {
  AgentsView agents;
  AppStatus status = ReadAgents(store, now, options.agents, &agents);
  if (!status.ok()) return status;
  std::vector<StatusRow> rows;
  status = ReadStatus(store, zone, now, &rows);
  if (!status.ok()) return status;

  HealthReport result;
  result.agentsAlive = agents.alive;
  if (agents.alive == 0) {
    HealthFinding finding;
    finding.state = HealthState::kCritical;
    finding.problem = HealthProblem::kNoAgent;
    result.findings.push_back(finding);
  }
  // Without an event asked for there is nothing to miss, so an empty schedule is not reported as
  // kNotInSchedule.
  bool found = options.event == 0;
  for (StatusRow const& row : rows) {
    if (options.event != 0 && row.event != options.event) continue;
    found = true;
    // An inactive event is passed over in a check of the whole schedule, but checked when asked
    // for by number.
    if (!row.active && options.event == 0) continue;
    ++result.eventsChecked;
    HealthFinding finding;
    finding.event = row.event;
    RunState const recorded = row.last ? row.last->record.state : RunState::kSucceeded;
    // A time limit's end is a failure, as health goes.
    RunState const last = recorded == RunState::kTimedOut ? RunState::kFailed : recorded;
    // A given maxAge wins over the interval. Without one, a daily event with an interval of 86400
    // seconds may have a success up to 172800 seconds old.
    std::optional<UnixTime> const maxAge =
        options.maxAge ? options.maxAge
                       : (row.interval ? std::optional<UnixTime>(2 * *row.interval) : std::nullopt);
    // The first branch that matches decides, critical ones before warnings: an event whose last
    // run was interrupted and whose last success is too old is reported as kSuccessTooOld.
    if (row.last && last == RunState::kFailed) {
      finding.state = HealthState::kCritical;
      finding.problem = HealthProblem::kLastRunFailed;
      finding.last = row.last;
      result.findings.push_back(finding);
    } else if (maxAge && row.lastSuccess && now - EntryMoment(*row.lastSuccess) > *maxAge) {
      // The comparison is strict: a success exactly maxAge old still passes.
      finding.state = HealthState::kCritical;
      finding.problem = HealthProblem::kSuccessTooOld;
      finding.age = now - EntryMoment(*row.lastSuccess);
      finding.maxAge = *maxAge;
      result.findings.push_back(finding);
    } else if (maxAge && !row.lastSuccess && row.since && now - *row.since > *maxAge) {
      // With no success to measure from, the age counts from row.since; an event without that is
      // not judged here.
      finding.state = HealthState::kCritical;
      finding.problem = HealthProblem::kNeverSucceeded;
      finding.maxAge = *maxAge;
      result.findings.push_back(finding);
    } else if (row.last && last == RunState::kInterrupted) {
      finding.state = HealthState::kWarning;
      finding.problem = HealthProblem::kLastRunInterrupted;
      finding.last = row.last;
      result.findings.push_back(finding);
    } else if (row.missed > 0) {
      finding.state = HealthState::kWarning;
      finding.problem = HealthProblem::kMissed;
      finding.missed = row.missed;
      result.findings.push_back(finding);
    }
  }
  if (!found) {
    HealthFinding finding;
    finding.state = HealthState::kUnknown;
    finding.problem = HealthProblem::kNotInSchedule;
    finding.event = options.event;
    result.findings.insert(result.findings.begin(), finding);
  }
  // The sort is stable, so findings of equal state keep the order they were added in: kNoAgent
  // comes before the events' critical ones, and those follow the order of the status rows.
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](HealthFinding const& a, HealthFinding const& b) {
                     return static_cast<int>(a.state) > static_cast<int>(b.state);
                   });
  for (HealthFinding const& finding : result.findings) {
    if (static_cast<int>(finding.state) > static_cast<int>(result.state)) result.state = finding.state;
  }
  *report = std::move(result);
  return AppOk();
}

}  // namespace kjobs
