// The views' JSON documents (see json_documents.h). Members keep the order
// docs/cli.md gives them in; a value that is not known is null, never left
// out, so that every document of a kind has the same members.
#include "app/json_documents.h"

#include <algorithm>

#include "app/wall_text.h"
#include "outside/library_version.h"
#include "schedule/every_rules.h"

namespace kjobs {

namespace {

using Json = nlohmann::ordered_json;

// Asks whether a value is present, not what it is: a time limit of 0 stays 0, and just an empty
// optional turns into null. Both branches are made Json so that the conditional has one type.
template <typename T>
Json OrNull(std::optional<T> const& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Starts from an explicit array, since a default-made Json is null: a policy without conditions
// then gives [] and a reader can loop over it without a check.
Json ConditionTexts(std::vector<RunCondition> const& conditions) {
  Json texts = Json::array();
  for (RunCondition const& condition : conditions) texts.push_back(FormatCondition(condition));
  return texts;
}

}  // namespace

// Carries two wall times from different members, firing.wall as "moment" and firing.ruleWall as
// "wall"; neither can stand in for the other where a clock change moves the firing. AgendaJson and
// CalendarDocument add their own members to this object, so a member renamed here changes their
// documents too.
Json FiringJson(ZonedFiring const& firing, Zone const& zone) {
  // The offset is cut from this text at its last sign: 2024-07-01T09:00:00+02:00 gives "+02:00",
  // and with -05:00 at the end the hyphens of the date come earlier and are passed over. This
  // rests on a numeric offset being written for UTC as well: after a plain Z, the last sign would
  // be the date's own hyphen.
  std::string const iso = FormatIso8601(firing.instant, zone);
  // The ISO text ends with the offset: "+02:00" (or "+HH:MM:SS").
  std::size_t const sign = iso.find_last_of("+-");
  // The JSON library reads a braced list as an object only when each element is a pair that begins
  // with a string; one element of another shape would turn the whole value into an array. The
  // other braced returns in these functions follow the same rule.
  return {{"moment", FormatMoment(firing.wall)},
          {"weekday", WeekdayName(firing.wall.date)},
          {"instant", iso},
          {"wall", IsoWall(firing.ruleWall)},
          {"zone", zone.Name()},
          {"abbreviation", firing.abbreviation},
          {"offset", iso.substr(sign)},
          {"mark", firing.mark == WallMark::kNone ? Json(nullptr) : Json(WallMarkName(firing.mark))}};
}

// An empty on means the event is not pinned, which is given as null rather than as an empty name.
Json PinJson(EventPlacement const& placement) {
  return placement.on.empty() ? Json(nullptr) : Json(placement.on);
}

// Durations and counts go out as the policy's own numbers, and optional limits as null when unset,
// so that "no limit" cannot be mistaken for 0. The summary is worded from the same policy, so the
// text and the figures beside it describe one state.
Json PolicyJson(RunPolicy const& policy) {
  return {{"retry", policy.retries},
          {"retry-delay", policy.retryDelay},
          {"retry-backoff", policy.retryBackoff},
          {"time-limit", OrNull(policy.timeLimit)},
          {"jitter", policy.jitter},
          {"overlap", OverlapName(policy.overlap)},
          {"catch-up-within", OrNull(policy.catchUpWithin)},
          {"window", policy.window ? Json(FormatWindow(*policy.window)) : Json(nullptr)},
          {"when-available", ConditionTexts(policy.conditions)},
          {"wait-limit", policy.waitLimit},
          {"summary", PolicySummary(policy)}};
}

// Takes a Zone, not an AgentZone, so that both EventJson and StatusDocument can use it; the latter
// passes zone.zone().
Json ControlsJson(RunControls const& controls, std::optional<Pause> const& all, Zone const& zone) {
  auto iso = [&zone](UnixTime at) { return FormatIso8601(InstantFromUnixSeconds(at), zone); };
  Json skips = Json::array();
  for (UnixTime const at : controls.skips) skips.push_back(iso(at));
  Json postpones = Json::array();
  for (auto const& [firing, start] : controls.postpones) {
    postpones.push_back({{"firing", iso(firing)}, {"start", iso(start)}});
  }
  Json paused = nullptr;
  // The event's own pause comes before the profile-wide one, and only one of them is shown. With
  // the event paused until noon and the whole profile paused without an end, the result has until
  // at noon and "every-event" false; once the event's own pause is gone, the profile's shows with
  // "every-event" true. Both operands are const lvalues, so this binds to the chosen one without a
  // copy.
  std::optional<Pause> const& pause = controls.pause ? controls.pause : all;
  if (pause) {
    // A null until is a pause with no end set, while a null "paused" as a whole means that no
    // pause was given.
    paused = {{"since", iso(pause->since)},
              {"until", pause->until ? Json(iso(*pause->until)) : Json(nullptr)},
              {"reason", pause->reason},
              {"every-event", !controls.pause}};
  }
  return {{"skips", skips}, {"postpones", postpones}, {"paused", paused}};
}

// Writes into an item the caller is building, so the place of the call decides where these members
// stand in the document. The counts hold a negative number when unknown: -1 becomes null, while 0
// stays 0, a run that is known to have added nothing.
void AddRunFigures(RunEntry const& entry, Json* item) {
  auto count = [](long long value) { return value >= 0 ? Json(value) : Json(nullptr); };
  (*item)["snapshot"] = entry.snapshot.empty() ? Json(nullptr) : Json(entry.snapshot);
  (*item)["files-new"] = count(entry.filesNew);
  (*item)["files-total"] = count(entry.filesTotal);
  (*item)["bytes-new"] = count(entry.bytesNew);
  (*item)["bytes-total"] = count(entry.bytesTotal);
}

// The members depend on the kind: a command target has "command", the others "address", and only
// webhook and ping targets have "headers". A reader must look at "kind" before reaching for them.
Json TargetJson(NotifyTarget const& target) {
  Json item;
  item["name"] = target.name;
  item["kind"] = NotifyKindName(target.kind);
  // A target with a problem gets an empty text, as its on value is not worded then; "problem"
  // below says why.
  item["on"] = target.problem.empty() ? NotifyOnText(target.on) : "";
  if (target.kind == NotifyKind::kCommand) {
    item["command"] = target.command;
  } else {
    item["address"] = target.address;
  }
  if (target.kind == NotifyKind::kWebhook || target.kind == NotifyKind::kPing) {
    Json headers = Json::array();
    // Headers go out as ShownHeader words them, not as their stored fields; keep it so when adding
    // members.
    for (NotifyHeader const& header : target.headers) headers.push_back(ShownHeader(header));
    item["headers"] = headers;
  }
  item["problem"] = target.problem.empty() ? Json(nullptr) : Json(target.problem);
  return item;
}

// Both lists are set to arrays before anything is added, so a profile without targets or failures
// still gives [] for each.
Json NotifyDocument(NotifyView const& view, AgentZone const& zone) {
  Json document;
  document["targets"] = Json::array();
  for (NotifyTarget const& target : view.targets) document["targets"].push_back(TargetJson(target));
  document["failures"] = Json::array();
  for (NotifyFailure const& failure : view.failures) {
    document["failures"].push_back({{"target", failure.target},
                                    {"happening", failure.happening},
                                    {"event", failure.event},
                                    {"run-id", failure.runId},
                                    {"machine", failure.machine},
                                    {"at", zone.Iso8601(failure.at)},
                                    {"attempts", failure.attempts},
                                    {"error", failure.error}});
  }
  return document;
}

// "alive" is copied from the view and not counted from the rows, so it follows whatever rule the
// view used. The same object is nested in StatusDocument under "agents".
Json AgentsDocument(AgentsView const& view, AgentZone const& zone) {
  Json agents = Json::array();
  for (AgentRow const& row : view.agents) {
    Json item;
    item["state"] = AgentLivenessName(row.liveness);
    item["machine"] = row.beat.machine;
    item["pid"] = row.beat.pid;
    item["version"] = row.beat.version;
    item["started"] = zone.Iso8601(row.beat.started);
    item["last-beat"] = zone.Iso8601(row.beat.lastBeat);
    item["age-seconds"] = row.age;
    item["zone"] = row.beat.zone;
    item["events"] = row.beat.events;
    item["name"] = row.beat.name;
    item["pools"] = row.beat.pools;
    agents.push_back(item);
  }
  return {{"alive", view.alive}, {"agents", agents}};
}

// now has to be the instant the rows were read for; with another one, "left-seconds" would not
// agree with the rows' next firings and missed counts.
Json StatusDocument(std::vector<StatusRow> const& rows, AgentsView const& agents,
                    AgentZone const& zone, UnixTime now) {
  Json listed = Json::array();
  for (StatusRow const& row : rows) {
    Json item;
    item["event"] = row.event;
    item["description"] = row.description;
    item["active"] = row.active;
    item["next"] = row.next ? Json(zone.Iso8601(*row.next)) : nullptr;
    item["zone"] = zone.Name();
    // Not held at 0: a next firing at 1,060 seen at 1,000 gives 60, and seen at 1,070 gives -10.
    item["left-seconds"] = row.next ? Json(*row.next - now) : nullptr;
    item["next-mark"] = row.nextMark == WallMark::kNone ? Json(nullptr) : Json(WallMarkName(row.nextMark));
    // EntryMoment falls back from start to end to firing, so an entry for a run that never started
    // still has a time here. It must not be read as a start time.
    item["last"] = row.last ? Json(zone.Iso8601(EntryMoment(*row.last))) : nullptr;
    item["last-success"] =
        row.lastSuccess ? Json(zone.Iso8601(EntryMoment(*row.lastSuccess))) : nullptr;
    item["result"] = row.last ? Json(RunStateName(row.last->record.state)) : nullptr;
    // A negative exit status stands for none and becomes null; 0 is a real status and is kept.
    item["exit-status"] =
        row.last && row.last->exitStatus >= 0 ? Json(row.last->exitStatus) : nullptr;
    // Without a last run a default-made entry is passed, which keeps the snapshot and count
    // members in the item.
    AddRunFigures(row.last ? *row.last : RunEntry(), &item);
    item["missed"] = row.missed;
    item["planned-start"] = row.plannedStart ? Json(zone.Iso8601(*row.plannedStart)) : nullptr;
    item["timed-out"] = row.timedOut;
    // retryAt alone decides whether a retry is shown; the count is not looked at. With retry 1 and
    // a policy of 3 retries this reads attempt 1 of 3.
    item["retry"] = row.retryAt ? Json({{"attempt", row.retry},
                                        {"of", row.policy.retries},
                                        {"at", zone.Iso8601(*row.retryAt)}})
                                : Json(nullptr);
    item["policy"] = PolicySummary(row.policy);
    item["skipped"] = row.nextSkipped;
    item["waiting-for-conditions"] =
        row.waitingSince
            ? Json({{"for", row.waitingFor}, {"since", zone.Iso8601(*row.waitingSince)}})
            : Json(nullptr);
    // Only postponedFiring is tested, yet both values are read: code that fills a StatusRow must
    // set postponedStart together with it.
    item["postponed"] = row.postponedFiring
                            ? Json({{"firing", zone.Iso8601(*row.postponedFiring)},
                                    {"start", zone.Iso8601(*row.postponedStart)}})
                            : Json(nullptr);
    item["controls"] = ControlsJson(row.controls, row.allPause, zone.zone());
    item["run-on"] = PinJson(row.placement);
    item["run-on-unserved"] = row.unserved;
    item["priority"] = row.placement.priority;
    // An empty scope is the cap on the whole fleet and is given as the word "fleet". The limit
    // documents further down give that same case as null, so the two are not interchangeable.
    item["waiting"] = row.waiting ? Json({{"cap", row.waiting->scope.empty()
                                                      ? Json("fleet")
                                                      : Json(row.waiting->scope)},
                                          {"running", row.waiting->running},
                                          {"max-running", row.waiting->cap},
                                          {"firing", zone.Iso8601(row.waiting->instant)}})
                                  : Json(nullptr);
    item["sessions"] = row.sessions;
    item["missing-sessions"] = row.missingSessions;
    item["attention"] = row.attention;
    listed.push_back(item);
  }
  Json document;
  document["agents"] = AgentsDocument(agents, zone);
  document["events"] = listed;
  return document;
}

// Builds one entry alone, which is the shape the callback form of ReadHistory hands over, so
// entries can be turned into JSON one by one as well as gathered by HistoryDocument.
Json HistoryItem(RunEntry const& entry, AgentZone const& zone) {
  // A time of 0 means that the moment is not known or did not come, such as the end of a run still
  // going; without this test it would be shown as a date in 1970.
  auto iso = [&zone](UnixTime at) { return at != 0 ? Json(zone.Iso8601(at)) : Json(nullptr); };
  Json item;
  item["event"] = entry.event;
  item["run-id"] = entry.runId;
  item["state"] = RunStateName(entry.record.state);
  // A run started by hand answers no firing, so its scheduled time is held back whatever the
  // record contains.
  item["scheduled-at"] = entry.record.manual ? nullptr : iso(entry.record.scheduled);
  item["manual"] = entry.record.manual;
  item["catch-up"] = entry.catchUp;
  item["attempt"] = entry.record.attempt;
  item["missed"] = entry.missed;
  item["machine"] = entry.machine;
  item["started"] = iso(entry.started);
  item["ended"] = iso(entry.ended);
  item["exit-status"] = entry.exitStatus >= 0 ? Json(entry.exitStatus) : nullptr;
  // Signal 0 means that no signal was recorded, whereas for the exit status above 0 is a value and
  // a negative number means none.
  item["signal"] = entry.signal != 0 ? Json(entry.signal) : nullptr;
  item["duration-ms"] = entry.durationMs;
  item["reason"] = entry.reason;
  item["output"] = entry.output;
  AddRunFigures(entry, &item);
  return item;
}

// Keeps the order of the entries as given; ReadHistory has already put the newest first.
Json HistoryDocument(std::vector<RunEntry> const& entries, AgentZone const& zone) {
  Json listed = Json::array();
  for (RunEntry const& entry : entries) listed.push_back(HistoryItem(entry, zone));
  return listed;
}

// Next firings are given twice, as a short moment text and as the full firing object, for the
// event and for each of its triggers. Both come from the same optional, so they are null together.
Json EventJson(EventRow const& event, Zone const& zone) {
  auto firingJson = [&zone](std::optional<ZonedFiring> const& firing) {
    return firing ? FiringJson(*firing, zone) : Json(nullptr);
  };
  auto moment = [](std::optional<ZonedFiring> const& firing) {
    return firing ? Json(FormatMoment(firing->wall)) : Json(nullptr);
  };
  Json triggers = Json::array();
  // Gathered because GroupEveryRule needs the texts of the event's rules together; when it finds
  // no single rule for them, "every" is null and the triggers remain the full account.
  std::vector<std::string> texts;
  for (TriggerRow const& trigger : event.triggers) {
    triggers.push_back({{"rule", trigger.rule},
                        {"next", moment(trigger.next)},
                        {"firing", firingJson(trigger.next)}});
    texts.push_back(trigger.rule);
  }
  return {{"number", event.number},
          {"description", event.description},
          {"active", event.active},
          {"backup-type", OrNull(event.backupType)},
          {"unattended", OrNull(event.unattended)},
          {"relationships", event.relationships},
          {"sessions", event.sessions},
          {"missing-sessions", event.missingSessions},
          {"triggers", triggers},
          {"next", moment(event.next)},
          {"next-firing", firingJson(event.next)},
          {"every", OrNull(GroupEveryRule(texts))},
          {"policy", PolicyJson(event.policy)},
          {"run-on", PinJson(event.placement)},
          {"priority", event.placement.priority},
          {"controls", ControlsJson(event.controls, event.allPause, zone)}};
}

// Begins with the firing's own members and adds the event's after them; the JSON type keeps the
// order of insertion, so these lines also set the order of the output.
Json AgendaJson(AgendaFiring const& firing, Zone const& zone) {
  Json element = FiringJson(firing.firing, zone);
  element["event"] = firing.event;
  element["description"] = firing.description;
  element["sessions"] = firing.sessions;
  element["missing-sessions"] = firing.missingSessions;
  element["planned-start"] =
      firing.plannedStart ? Json(FormatIso8601(*firing.plannedStart, zone)) : Json(nullptr);
  element["skipped"] = firing.skipped;
  element["postponed"] = firing.postponed;
  element["paused"] = firing.paused;
  element["run-on"] = firing.on.empty() ? Json(nullptr) : Json(firing.on);
  return element;
}

Json CalendarDocument(CalendarRange const& range, QDate const& first, Zone const& zone) {
  Json document;
  document["zone"] = zone.Name();
  document["first"] = DateText(first);
  // A range without days has no last day to ask, and back() on an empty vector is undefined, so
  // first stands for both ends.
  document["last"] = DateText(range.days.empty() ? first : range.days.back().date);
  // These totals, like each day's count below, are taken from the range and not from the length of
  // the lists, so they need not equal the number of firings listed.
  document["firings"] = range.firings;
  document["events-firing"] = range.firing;
  // The events of the firings listed, each once, for the days to name.
  Json events = Json::array();
  for (CalendarEvent const& event : range.events) {
    events.push_back(
        {{"event", event.number}, {"description", event.description}, {"sessions", event.sessions}});
  }
  document["events"] = events;
  Json listed = Json::array();
  for (CalendarDay const& day : range.days) {
    Json item;
    item["date"] = DateText(day.date);
    item["weekday"] = WeekdayName(day.date);
    item["count"] = day.count;
    item["moved"] = day.moved;
    Json firings = Json::array();
    for (CalendarFiring const& shown : day.firings) {
      Json firing = FiringJson(shown.firing, zone);
      firing["event"] = shown.event;
      firing["skipped"] = shown.skipped;
      firing["postponed-to"] =
          shown.postponedTo ? Json(FormatIso8601(*shown.postponedTo, zone)) : Json(nullptr);
      firing["paused"] = shown.paused;
      firings.push_back(firing);
    }
    item["firings"] = firings;
    if (day.change) {
      // The moment is the wall time after the change, and the seconds are the new offset less the
      // old: from +01:00 to +02:00 is 7200 - 3600 = 3600, and the way back is -3600. A positive
      // number thus means that the clocks went forward.
      item["clock-change"] = {{"instant", FormatIso8601(day.change->at, zone)},
                              {"moment", FormatMoment(day.change->after.wall)},
                              {"from", day.change->before.abbreviation},
                              {"to", day.change->after.abbreviation},
                              {"by-seconds", day.change->after.offsetSeconds -
                                                 day.change->before.offsetSeconds}};
    } else {
      item["clock-change"] = nullptr;
    }
    listed.push_back(item);
  }
  document["days"] = listed;
  return document;
}

Json FiringsDocument(std::vector<ZonedFiring> const& firings, Zone const& zone) {
  Json listed = Json::array();
  for (ZonedFiring const& firing : firings) listed.push_back(FiringJson(firing, zone));
  return listed;
}

Json SessionsDocument(std::vector<SessionRow> const& rows) {
  // Indexed by the row's operation without a check, so the order of the words matters and a row
  // must hold 0, 1 or 2. A further operation needs its word added at its own number.
  static char const* const kOperations[] = {"backup", "restore", "compare"};
  Json sessions = Json::array();
  for (SessionRow const& row : rows) {
    sessions.push_back(
        {{"name", row.name}, {"operation", kOperations[row.operation]}, {"device", row.device}});
  }
  return sessions;
}

// These words become member names in SessionDocument, so changing one breaks readers of that
// document. A group without a case falls through to the empty name, and two such groups would
// overwrite each other there.
char const* FieldGroupKey(FieldGroup group) {
  switch (group) {
    case FieldGroup::kSession:
      return "session";
    case FieldGroup::kGeneric:
      return "sme-generic";
    case FieldGroup::kMedia:
      return "sme-0001";
    case FieldGroup::kSet:
      return "sme-0002";
    case FieldGroup::kRestore:
      return "nme-qfs";
  }
  return "";
}

// Each field group becomes an object under its FieldGroupKey, with the value's kind choosing its
// JSON type. The groups come from FieldGroups and their fields from ReadGroup, so a new field of a
// known kind appears without a change here.
Json SessionDocument(SessionBundle const& bundle, std::vector<std::string> const& selections,
                     EngineSettings const& engine) {
  Json shown = {{"name", bundle.Name()}, {"selections", selections}};
  for (FieldGroupInfo const& info : FieldGroups()) {
    Json fields = Json::object();
    for (FieldValue const& value : ReadGroup(info.group, bundle)) {
      long long const number = value.number;
      // Indexing creates the member as null, so a kind that no case handles would still be listed.
      // The reference holds only until the next member is added, which may move the others; it
      // must not be kept past this pass.
      Json& field = fields[value.name];
      switch (value.kind) {
        case FieldKind::kText:
        case FieldKind::kDevice:
          field = value.text;
          break;
        case FieldKind::kFlag:
        case FieldKind::kSecretSet:
          // For a secret only this true or false leaves the function, never value.text; keep
          // kSecretSet out of the text cases above.
          field = number != 0;
          break;
        case FieldKind::kTriState:
        case FieldKind::kOperation: {
          // A value outside the words is given as its number's text.
          std::vector<std::string> const words = FieldWords(value.kind);
          // The sign is tested before the cast, since a negative number would turn into a huge
          // index. With three words, 2 gives the third word, 3 gives "3" and -1 gives "-1".
          field = number >= 0 && static_cast<std::size_t>(number) < words.size()
                      ? words[static_cast<std::size_t>(number)]
                      : std::to_string(number);
          break;
        }
        case FieldKind::kHex16:
        case FieldKind::kHex32:
        case FieldKind::kInt32:
        case FieldKind::kDec16:
          // JSON has no hexadecimal numbers, so the hex kinds go out as plain ones: 0x10 is
          // written as 16.
          field = number;
          break;
      }
    }
    shown[FieldGroupKey(info.group)] = fields;
  }
  shown["engine"] = EngineJson(engine);
  return shown;
}

// The plain environment is given with its values, the secret one by name only.
Json EngineJson(EngineSettings const& settings) {
  Json environment = Json::array();
  for (auto const& [name, value] : settings.environment) {
    environment.push_back({{"name", name}, {"value", value}});
  }
  Json secrets = Json::array();
  // Only secret.first is read. "set" is true for each one listed, and a secret that is not set is
  // simply absent.
  for (auto const& secret : settings.secrets) secrets.push_back({{"name", secret.first}, {"set", true}});
  return {{"engine", settings.engine},
          {"repository", settings.repository},
          {"snapshot", settings.snapshot},
          {"excludes", settings.excludes},
          {"keep-daily", settings.keepDaily},
          {"keep-weekly", settings.keepWeekly},
          {"keep-monthly", settings.keepMonthly},
          {"env", environment},
          {"secret-env", secrets}};
}

// "done" names the change that was made and is the member by which a reader tells the change
// documents apart.
Json EventAddedDocument(unsigned long number, RunPolicy const& policy,
                        EventPlacement const& placement) {
  return {{"done", "added"},
          {"event", number},
          {"policy", PolicyJson(policy)},
          {"run-on", PinJson(placement)},
          {"priority", placement.priority}};
}

Json EventRemovedDocument(unsigned long number) {
  return {{"done", "removed"}, {"event", number}};
}

// The caller supplies the word for "done", as several kinds of edit share this document. The rest
// is read from the result, so it shows the event as the edit left it.
Json EventChangedDocument(char const* done, unsigned long number, EventEditResult const& result) {
  QScheduledEventInfo const& info = result.info;
  long backupType = 0;
  int backupTypeSet = 0;
  // The getter gives a value and a separate flag for whether it is set. The flag must decide
  // between value and null, as an unset override would otherwise look like a type of 0.
  info.GetBackupTypeOverride(&backupType, &backupTypeSet);
  int unattended = 0;
  int unattendedSet = 0;
  info.GetUnattendedMode(&unattended, &unattendedSet);
  return {{"done", done},
          {"event", number},
          {"description", info.description.Str()},
          {"active", info.activeFlag != 0},
          {"backup-type", backupTypeSet != 0 ? Json(backupType) : nullptr},
          {"unattended", unattendedSet != 0 ? Json(unattended) : nullptr},
          {"policy", PolicyJson(result.policy)},
          {"run-on", PinJson(result.placement)},
          {"priority", result.placement.priority},
          {"notify", result.notify ? Json(*result.notify) : nullptr}};
}

Json RuleEditedDocument(bool added, unsigned long number, std::string const& rule) {
  return {{"done", added ? "added-rule" : "removed-rule"}, {"event", number}, {"rule", rule}};
}

namespace {

// kAllEvents is a marker, not an event's number, so it is replaced by a word; "event" in the pause
// and resume documents can therefore be a string or a number.
Json EventOrAll(unsigned long number) {
  return number == kAllEvents ? Json("all") : Json(number);
}

Json InstantOrNull(AgentZone const& zone, std::optional<UnixTime> at) {
  return at ? Json(zone.Iso8601(*at)) : Json(nullptr);
}

}  // namespace

// A request that altered nothing is reported as "unchanged", with the firing still given when the
// result has one.
Json SkippedDocument(unsigned long number, RunControlResult const& result, AgentZone const& zone) {
  return {{"done", result.changed ? "skipped" : "unchanged"},
          {"event", number},
          {"firing", InstantOrNull(zone, result.firing)}};
}

// Unlike the skip and resume documents, this one does not look at result.changed and says
// "postponed" each time.
Json PostponedDocument(unsigned long number, RunControlResult const& result,
                       AgentZone const& zone) {
  return {{"done", "postponed"},
          {"event", number},
          {"firing", InstantOrNull(zone, result.firing)},
          {"start", InstantOrNull(zone, result.start)}};
}

Json PausedDocument(unsigned long number, RunControlResult const& result, AgentZone const& zone) {
  // Without a pause in the result this falls back to a default-made one, so the members below can
  // be read without a check.
  Pause const pause = result.controls.pause.value_or(Pause());
  return {{"done", "paused"},
          {"event", EventOrAll(number)},
          {"since", zone.Iso8601(pause.since)},
          {"until", InstantOrNull(zone, pause.until)},
          {"reason", pause.reason}};
}

Json ResumedDocument(unsigned long number, bool catchUp, RunControlResult const& result) {
  return {{"done", result.changed ? "resumed" : "unchanged"},
          {"event", EventOrAll(number)},
          {"catch-up", catchUp}};
}

Json PolicyDefaultsDocument(bool changed, PolicyDefaults const& defaults) {
  return {{"done", changed ? "changed" : "unchanged"},
          {"catch-up-within",
           defaults.catchUpWithin ? Json(*defaults.catchUpWithin) : Json(nullptr)}};
}

namespace {

// An empty pool name means the limit of the whole fleet, given as null so that it cannot clash
// with a pool's name.
Json PoolOrFleet(std::string const& pool) { return pool.empty() ? Json(nullptr) : Json(pool); }

}  // namespace

// Starting from an explicit object gives {} when no pool has a cap, where a default-made Json
// would give null.
Json LimitsDocument(FleetLimits const& limits) {
  Json pools = Json::object();
  for (auto const& [pool, cap] : limits.pools) pools[pool] = cap;
  return {{"max-running", limits.fleet ? Json(*limits.fleet) : Json(nullptr)}, {"pools", pools}};
}

Json LimitSetDocument(std::string const& pool, long maxRunning) {
  return {{"done", "set-limit"}, {"pool", PoolOrFleet(pool)}, {"max-running", maxRunning}};
}

Json LimitRemovedDocument(std::string const& pool) {
  return {{"done", "removed-limit"}, {"pool", PoolOrFleet(pool)}};
}

// Serves both showing and setting: removed is given only after a set, and its presence adds "done"
// and "removed". A set that trimmed nothing passes 0, which still counts as present.
Json RetentionDocument(JournalRetention const& retention, std::optional<std::size_t> removed) {
  Json document;
  if (removed) document["done"] = "set-retention";
  document["keep"] = retention.keep;
  // Runs started by hand have their own ceiling, but never more than keep: setting keep below
  // Journal::kKeptManualRuns lowers this figure with it.
  document["keep-by-hand"] = std::min(retention.keep, Journal::kKeptManualRuns);
  document["max-age"] = retention.maxAge ? Json(*retention.maxAge) : Json(nullptr);
  if (removed) document["removed"] = *removed;
  return document;
}

// The stored zone is given next to the one in use because they can differ when the source is not
// the profile; an empty text means that none is stored.
Json ZoneDocument(Zone const& zone, ZoneSource source, std::string const& stored) {
  return {{"zone", zone.Name()},
          {"source", ZoneSourceName(source)},
          {"profile-zone", stored.empty() ? Json(nullptr) : Json(stored)}};
}

// The command passes its own version while the library reports its own, so a mismatched pair can
// be seen.
Json VersionDocument(std::string const& command) {
  return {{"kjobs", command}, {"libkjobs", LibraryVersion()}};
}

}  // namespace kjobs
