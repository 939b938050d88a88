// The JSON documents of the views: what `kjobs ... --json` prints and the
// console's API serves, built here once so that the two are one schema
// (docs/cli.md names every member). Each takes a view's rows as the
// application layer read them and the zone its instants are written in;
// the front end lays the document out (the command's WriteJson).
//
//   FiringJson       one firing: moment, weekday, instant, wall, zone,
//                    abbreviation, offset, mark
//   PolicyJson       an event's run policy
//   ControlsJson     an event's run controls: skips, postponements, pause
//   PinJson          an event's pin
//   AddRunFigures    what an engine reported of a run, as members
//   AgentsDocument   `agents`: {"alive", "agents": [...]}
//   TargetJson       one notification target
//   NotifyDocument   `notify`: {"targets": [...], "failures": [...]}
//   StatusDocument   `status`: {"agents", "events": [...]}
//   HistoryDocument  `history`: the entries, newest first
//   EventJson        one event of `events` (and `event show`)
//   AgendaJson       one firing of `agenda` (an array written as it goes)
//   CalendarDocument `calendar`
//   FiringsDocument  `next`: the firings of one rule
//   SessionsDocument `sessions`
//   SessionDocument  `show`: a session's fields, selections and engine
//   ZoneDocument     `zone`
//   Event...Document what an edit of the schedule did, as `event add`,
//                    `set`, `enable`, `disable`, `remove` and `event trigger
//                    add|remove` report it with --json
//   Skipped..., Postponed..., Paused..., ResumedDocument  the same of the
//                    run controls' edits
//   PolicyDefaultsDocument  `policy default`
//   LimitsDocument, LimitSet..., LimitRemovedDocument  `limit` and its edits
//   RetentionDocument  `history --retention`, and with removed what
//                    `history --keep|--max-age` did
//   VersionDocument  `version`
#ifndef KJOBS_APP_JSON_DOCUMENTS_H_
#define KJOBS_APP_JSON_DOCUMENTS_H_

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_zone.h"
#include "agent/journal.h"
#include "agent/journal_retention.h"
#include "agent/run_controls.h"
#include "agent/event_placement.h"
#include "agent/fleet_limits.h"
#include "agent/run_policy.h"
#include "agent/run_policy_store.h"
#include "app/agenda.h"
#include "app/agents_view.h"
#include "app/calendar.h"
#include "app/event_edits.h"
#include "app/events_view.h"
#include "app/journal_rows.h"
#include "app/notify_view.h"
#include "app/run_control_edits.h"
#include "app/session_bundle.h"
#include "app/session_fields.h"
#include "app/sessions_view.h"
#include "engines/engine_settings.h"
#include "outside/export.h"
#include "zones/schedule_zone.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace kjobs {

// "moment" and "weekday" as the lines show them, "instant" (ISO 8601 with
// offset), "wall" (the wall time the rule names, ISO 8601 without offset),
// "zone", "abbreviation", "offset" ("+02:00") and "mark" ("gap", "fold" or
// null).
KJOBS_EXPORT nlohmann::ordered_json FiringJson(ZonedFiring const& firing, Zone const& zone);

// {"retry": n, "retry-delay": seconds, "retry-backoff": f, "time-limit":
// seconds|null, "jitter": seconds, "overlap": "skip", "catch-up-within":
// seconds|null, "window": "HH:MM-HH:MM"|null, "when-available": [condition],
// "wait-limit": seconds, "summary": text}.
KJOBS_EXPORT nlohmann::ordered_json PolicyJson(RunPolicy const& policy);

// {"skips": [instant], "postpones": [{"firing", "start"}], "paused":
// {"since", "until", "reason", "every-event"}|null}: the event's pause,
// else all (the profile's), instants ISO 8601 in zone.
KJOBS_EXPORT nlohmann::ordered_json ControlsJson(RunControls const& controls,
                                                 std::optional<Pause> const& all,
                                                 Zone const& zone);
// The pin of placement ("laptop", "pool:nas"), null for none.
KJOBS_EXPORT nlohmann::ordered_json PinJson(EventPlacement const& placement);

// "snapshot", "files-new", "files-total", "bytes-new", "bytes-total" of
// entry into item (null where not known).
KJOBS_EXPORT void AddRunFigures(RunEntry const& entry, nlohmann::ordered_json* item);

// {"alive": N, "agents": [...]}, instants in zone.
KJOBS_EXPORT nlohmann::ordered_json AgentsDocument(AgentsView const& view, AgentZone const& zone);

// {"name", "kind", "on" ("" for an unusable one), "command" (a program) or
// "address" (a webhook's, a ping's as ShownUrl shows it), "headers" (a webhook, a ping:
// "Name: (set)" each), "problem" (null when usable)}.
KJOBS_EXPORT nlohmann::ordered_json TargetJson(NotifyTarget const& target);
// {"targets": [TargetJson], "failures": [{"target", "happening", "event",
// "run-id", "machine", "at", "attempts", "error"}]}, instants in zone.
KJOBS_EXPORT nlohmann::ordered_json NotifyDocument(NotifyView const& view, AgentZone const& zone);

// The status rows as of now, with the agents (AgentsDocument).
KJOBS_EXPORT nlohmann::ordered_json StatusDocument(std::vector<StatusRow> const& rows,
                                                   AgentsView const& agents,
                                                   AgentZone const& zone, UnixTime now);

// One element of HistoryDocument.
KJOBS_EXPORT nlohmann::ordered_json HistoryItem(RunEntry const& entry, AgentZone const& zone);
KJOBS_EXPORT nlohmann::ordered_json HistoryDocument(std::vector<RunEntry> const& entries,
                                                    AgentZone const& zone);

KJOBS_EXPORT nlohmann::ordered_json EventJson(EventRow const& event, Zone const& zone);

KJOBS_EXPORT nlohmann::ordered_json AgendaJson(AgendaFiring const& firing, Zone const& zone);

// The range of days from first on, as ReadCalendar gave it.
KJOBS_EXPORT nlohmann::ordered_json CalendarDocument(CalendarRange const& range,
                                                     QDate const& first, Zone const& zone);

KJOBS_EXPORT nlohmann::ordered_json FiringsDocument(std::vector<ZonedFiring> const& firings,
                                                    Zone const& zone);

KJOBS_EXPORT nlohmann::ordered_json SessionsDocument(std::vector<SessionRow> const& rows);

// The key of a group's fields in SessionDocument ("session", "sme-generic",
// "sme-0001", "sme-0002", "nme-qfs").
KJOBS_EXPORT char const* FieldGroupKey(FieldGroup group);

// {"name", "selections", then each group's fields by name under its key,
// "engine"}: flags and whether a secret is set as true or false, words
// (tri-states, the operation) as their words, numbers as numbers; an engine
// secret only as set, never its text.
KJOBS_EXPORT nlohmann::ordered_json SessionDocument(SessionBundle const& bundle,
                                                    std::vector<std::string> const& selections,
                                                    EngineSettings const& engine);

// The engine settings of SessionDocument.
KJOBS_EXPORT nlohmann::ordered_json EngineJson(EngineSettings const& settings);

// {"done": "added", "event", "policy", "run-on", "priority"}.
KJOBS_EXPORT nlohmann::ordered_json EventAddedDocument(unsigned long number, RunPolicy const& policy,
                                                       EventPlacement const& placement = {});
// {"done": "removed", "event"}.
KJOBS_EXPORT nlohmann::ordered_json EventRemovedDocument(unsigned long number);
// {"done": done ("changed", "enabled", "disabled"), "event", "description",
// "active", "backup-type", "unattended", "policy", "run-on", "priority",
// "notify"}: the event as saved ("notify" null when it tells every target).
KJOBS_EXPORT nlohmann::ordered_json EventChangedDocument(char const* done, unsigned long number,
                                                         EventEditResult const& result);
// {"done": "added-rule" or "removed-rule", "event", "rule"}.
KJOBS_EXPORT nlohmann::ordered_json RuleEditedDocument(bool added, unsigned long number,
                                                       std::string const& rule);

// What a run control's edit of event number (kAllEvents: "all") did, as
// `event skip`, `event postpone`, `pause` and `resume` report it with
// --json: {"done": "skipped" or "unchanged", "event", "firing"};
// {"done": "postponed", "event", "firing", "start"}; {"done": "paused",
// "event", "since", "until", "reason"}; {"done": "resumed" or "unchanged",
// "event", "catch-up"}.
KJOBS_EXPORT nlohmann::ordered_json SkippedDocument(unsigned long number,
                                                    RunControlResult const& result,
                                                    AgentZone const& zone);
KJOBS_EXPORT nlohmann::ordered_json PostponedDocument(unsigned long number,
                                                      RunControlResult const& result,
                                                      AgentZone const& zone);
KJOBS_EXPORT nlohmann::ordered_json PausedDocument(unsigned long number,
                                                   RunControlResult const& result,
                                                   AgentZone const& zone);
KJOBS_EXPORT nlohmann::ordered_json ResumedDocument(unsigned long number, bool catchUp,
                                                    RunControlResult const& result);

// The profile's defaults of the run policy, as `policy default` reports
// them: {"done": "changed" or "unchanged", "catch-up-within": seconds or
// null}.
KJOBS_EXPORT nlohmann::ordered_json PolicyDefaultsDocument(bool changed,
                                                           PolicyDefaults const& defaults);

// The caps on runs going at once: {"max-running": the fleet's or null,
// "pools": {name: cap}}; and what `limit set` and `limit remove` did to the
// cap of pool ("": the fleet's, null in the document).
KJOBS_EXPORT nlohmann::ordered_json LimitsDocument(FleetLimits const& limits);
KJOBS_EXPORT nlohmann::ordered_json LimitSetDocument(std::string const& pool, long maxRunning);
KJOBS_EXPORT nlohmann::ordered_json LimitRemovedDocument(std::string const& pool);
// {"keep", "keep-by-hand", "max-age" (seconds or null)}; with removed, the
// report of a change: {"done": "set-retention", ..., "removed"}.
KJOBS_EXPORT nlohmann::ordered_json RetentionDocument(JournalRetention const& retention,
                                                      std::optional<std::size_t> removed);

// The zone the schedule is read in, where that choice came from, and the
// profile's stored schedule zone (empty: none).
KJOBS_EXPORT nlohmann::ordered_json ZoneDocument(Zone const& zone, ZoneSource source,
                                                 std::string const& stored);

// The command's version beside the library's.
KJOBS_EXPORT nlohmann::ordered_json VersionDocument(std::string const& command);

}  // namespace kjobs

#endif  // KJOBS_APP_JSON_DOCUMENTS_H_
