// The event edits over every store: each change kept under the event's
// number, each refusal with the data a front end words it with, and nothing
// changed by a refusal.
#include <gtest/gtest.h>

#include "agent/event_placement.h"
#include "alerts/notify_targets.h"
#include "app/event_edits.h"
#include "app/events_view.h"
#include "app/run_control_edits.h"
#include "app/session_edits.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

// Runs the edits of events, their rules, run controls and notify lists against each store that
// AllStores() gives, and reads the outcome back from the store as well as from the result the edit
// fills. SetUp leaves one session, "Weekly", and two events that the tests address by the literal
// numbers 1 and 2, so the order in which it makes them matters. Events() and Rules() re-read the
// store at each call, which lets a test compare what is stored before and after an edit. Several
// tests feed one step's stored state into the next, so their steps cannot be reordered freely.
class EventEditsTest : public AppStoreTest {
 protected:
  void SetUp() override {
    AppStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here. Without this the lines below would go on to work with a store that may not
    // have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    MakeSession("Weekly");
    MakeEvent({"Weekly"}, {"DAILY 10:00:00"});
    // Two rules, so that one can be removed and the other still be there to compare.
    MakeEvent({"Weekly"}, {"WEEKLY 22:00:00 MON", "DAILY 04:00:00"});
  }

  std::vector<EventRow> Events() {
    std::vector<EventRow> rows;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // After a failed read the caller still gets whatever rows there are, hence the size checks
    // before rows are indexed.
    EXPECT_TRUE(ReadEvents(store(), Zone(), Instant(), &rows).ok());
    return rows;
  }
  // An event that does not exist gives an empty list, the same as an event without rules.
  std::vector<std::string> Rules(unsigned long number) {
    std::vector<std::string> rules;
    for (EventRow const& row : Events()) {
      if (row.number != number) continue;
      for (TriggerRow const& trigger : row.triggers) rules.push_back(trigger.rule);
    }
    return rules;
  }
};

TEST_P(EventEditsTest, EachChangeIsKeptUnderTheEventsNumber) {
  EventEditResult result;
  EventChange change;
  change.active = false;
  change.description = "nightly";
  change.backupType = -3;
  change.unattended = 1;
  ASSERT_TRUE(ChangeEvent(store(), 2, change, &result).ok());
  EXPECT_EQ(result.number, 2u);
  EXPECT_EQ(result.info.activeFlag, 0);
  std::vector<EventRow> rows = Events();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].number, 2u);
  EXPECT_FALSE(rows[1].active);
  EXPECT_EQ(rows[1].description, "nightly");
  EXPECT_EQ(rows[1].backupType, std::optional<long>(-3));
  EXPECT_EQ(rows[1].unattended, std::optional<int>(1));
  EXPECT_TRUE(rows[0].active);

  // Only the two clear flags are set here. The description of the first change must survive, which
  // shows that a field left unset in an EventChange is kept rather than reset.
  EventChange clear;
  clear.clearBackupType = true;
  clear.clearUnattended = true;
  ASSERT_TRUE(ChangeEvent(store(), 2, clear, &result).ok());
  rows = Events();
  EXPECT_FALSE(rows[1].backupType);
  EXPECT_FALSE(rows[1].unattended);
  EXPECT_EQ(rows[1].description, "nightly");

  QEventTrigger monthly;
  monthly.Set("MONTHLY 01:00:00 1");
  ASSERT_TRUE(AddRule(store(), 1, monthly, &result).ok());
  EXPECT_EQ(Rules(1).size(), 2u);
  // A rule that reads alike: other case, other blanks.
  ASSERT_TRUE(RemoveRule(store(), 2, "daily   04:00:00", &result).ok());
  EXPECT_EQ(Rules(2), (std::vector<std::string>{"WEEKLY 22:00:00 MON"}));
  ASSERT_TRUE(RemoveEvent(store(), 1, &result).ok());
  rows = Events();
  ASSERT_EQ(rows.size(), 1u);
  // Numbers do not move up when an earlier event goes: the remaining row is now at index 0 but is
  // still event 2.
  EXPECT_EQ(rows[0].number, 2u);
}

// The run policy rides with the event through every edit and a session's
// rename, and goes with it: a number used again starts from the default.
TEST_P(EventEditsTest, TheRunPolicyAndThePinStayWithTheirEventAndGoWithIt) {
  auto placementOf = [&](unsigned long number) {
    for (EventRow const& row : Events()) {
      if (row.number == number) return row.placement;
    }
    // The failure is recorded because the default returned below would otherwise pass for a real
    // answer wherever a test expects the default placement.
    ADD_FAILURE() << "no event " << number;
    return EventPlacement();
  };
  auto policyOf = [&](unsigned long number) {
    for (EventRow const& row : Events()) {
      if (row.number == number) return row.policy;
    }
    ADD_FAILURE() << "no event " << number;
    return RunPolicy();
  };
  EventEditResult result;
  NewEvent added;
  added.sessions = {"Weekly"};
  QEventTrigger nightly;
  nightly.Set("DAILY 02:00:00");
  added.triggers = {nightly};
  added.policy.retries = 3;
  added.policy.timeLimit = 7200;
  // The window is in minutes of the day, from 1320 (22:00) to 360 (06:00). Its end is smaller than
  // its start, so it runs across midnight and takes in the 02:00 rule.
  added.policy.window = DailyWindow{22 * 60, 6 * 60};
  added.placement.on = "pool:nas";
  added.placement.priority = 5;
  ASSERT_TRUE(AddEvent(store(), added, &result).ok());
  // Copied out because the later edits write into the same result.
  unsigned long const number = result.number;
  EXPECT_EQ(result.placement, added.placement);
  EXPECT_EQ(placementOf(number), added.placement);
  EXPECT_EQ(placementOf(1), EventPlacement());
  EXPECT_EQ(result.policy, added.policy);
  EXPECT_EQ(policyOf(number), added.policy);
  EXPECT_TRUE(policyOf(1).IsDefault());

  EventChange change;
  change.description = "nightly";
  change.policy.jitter = 600;
  // Assigns an outer optional that holds an empty inner one, which means "take the limit away".
  // Leaving the field unassigned would mean "keep the limit", as the edit of the active flag
  // further down does.
  change.policy.timeLimit = std::optional<Seconds>();
  change.on = "laptop";  // the priority stays
  ASSERT_TRUE(ChangeEvent(store(), number, change, &result).ok());
  EventPlacement placed;
  placed.on = "laptop";
  placed.priority = 5;
  EXPECT_EQ(result.placement, placed);
  // Built from the policy first added, so the retries and the window, which the change does not
  // mention, are checked as kept, along with the new jitter and the removed limit.
  RunPolicy expected = added.policy;
  expected.jitter = 600;
  expected.timeLimit.reset();
  EXPECT_EQ(result.policy, expected);
  EXPECT_EQ(policyOf(number), expected);

  // Edits that say nothing of the policy keep it.
  EventChange other;
  other.active = false;
  ASSERT_TRUE(ChangeEvent(store(), number, other, &result).ok());
  QEventTrigger weekly;
  weekly.Set("WEEKLY 03:00:00 SUN");
  // The weekly rule goes in before the daily one is removed, so the event has a rule at every
  // step.
  ASSERT_TRUE(AddRule(store(), number, weekly, &result).ok());
  ASSERT_TRUE(RemoveRule(store(), number, "DAILY 02:00:00", &result).ok());
  RenameResult renamed;
  ASSERT_TRUE(RenameSession(store(), "Weekly", "Nightly", false, &renamed).ok());
  EXPECT_EQ(policyOf(number), expected);
  EXPECT_EQ(placementOf(number), placed);
  EventChange unpin;
  unpin.on = "";
  unpin.priority = 0;
  ASSERT_TRUE(ChangeEvent(store(), number, unpin, &result).ok());
  EXPECT_EQ(placementOf(number), EventPlacement());
  // Pins the event again so that its removal has a placement to clear. Straight after the unpin,
  // the check that follows the removal would hold even if nothing had been removed.
  change.on = "desk";
  ASSERT_TRUE(ChangeEvent(store(), number, change, &result).ok());

  ASSERT_TRUE(RemoveEvent(store(), number, &result).ok());
  // Read straight from the store, since a removed event has no row and placementOf would record a
  // failure.
  EXPECT_EQ(ReadPlacement(store(), number), EventPlacement());
  NewEvent again;
  // The session has been renamed by now, and an event naming "Weekly" would be refused.
  again.sessions = {"Nightly"};
  again.triggers = {nightly};
  ASSERT_TRUE(AddEvent(store(), again, &result).ok());
  EXPECT_TRUE(policyOf(result.number).IsDefault());
}

// Skips and postponements name the firing they change; the controls ride
// with the event through its edits and a session's rename and go with it;
// each refusal changes nothing.
TEST_P(EventEditsTest, RunControlsNameTheirFiringStayWithTheEventAndGoWithIt) {
  AgentZone const utc;
  UnixTime const kDay = 86400;
  UnixTime const now = 1799024400;              // 2027-01-04 01:00:00 UTC
  UnixTime const tenOClock = now + 9 * 3600;    // event 1's next firing
  RunControlResult result;
  ASSERT_TRUE(SkipFiring(store(), utc, 1, std::nullopt, now, &result).ok());
  EXPECT_EQ(result.firing, tenOClock);
  ASSERT_TRUE(SkipFiring(store(), utc, 1, std::nullopt, now, &result).ok());
  EXPECT_EQ(result.firing, tenOClock + kDay);  // the next not skipped yet
  // Naming a firing that is already skipped succeeds but reports no change, and the stored set
  // still holds two skips.
  ASSERT_TRUE(SkipFiring(store(), utc, 1, tenOClock, now, &result).ok());
  EXPECT_FALSE(result.changed);
  Postponement later;
  later.by = 5400;
  ASSERT_TRUE(PostponeFiring(store(), utc, 1, later, now, &result).ok());
  // The skips took 4 and 5 January, so the next firing left is 6 January 10:00. Postponed by 5400
  // seconds it starts at 11:30, and the 1800 added below bring it to 12:00, 7200 after the firing.
  EXPECT_EQ(result.firing, tenOClock + 2 * kDay);
  EXPECT_EQ(result.start, tenOClock + 2 * kDay + 5400);
  later.by = 1800;  // from where the first postponement put it
  ASSERT_TRUE(PostponeFiring(store(), utc, 1, later, now, &result).ok());
  EXPECT_EQ(result.start, tenOClock + 2 * kDay + 7200);
  ASSERT_TRUE(PauseEvent(store(), 2, std::nullopt, "disk swap", now, &result).ok());
  // The pause of all events is kept under kAllEvents, apart from event 2's own, so resuming all of
  // them leaves event 2 paused.
  ASSERT_TRUE(PauseEvent(store(), kAllEvents, now + kDay, "", now, &result).ok());
  ASSERT_TRUE(ResumeEvent(store(), kAllEvents, true, now + 60, &result).ok());
  EXPECT_TRUE(result.changed);
  // This second resume must leave the first one's record alone: the checks below still find the
  // moment now + 60 and the catch-up flag set to true.
  ASSERT_TRUE(ResumeEvent(store(), kAllEvents, false, now + 120, &result).ok());
  EXPECT_FALSE(result.changed);  // nothing paused any more

  // Kept as the reference for the rest of the test: the refusals, the change of the event and the
  // rename must each leave event 1's controls equal to it.
  RunControls const one = ReadRunControls(store(), 1);
  EXPECT_EQ(one.skips, (std::set<UnixTime>{tenOClock, tenOClock + kDay}));
  // The key is the firing's own time and the value its new start. Two postponements of one firing
  // make one entry, not two.
  EXPECT_EQ(one.postpones, (std::map<UnixTime, UnixTime>{{tenOClock + 2 * kDay, tenOClock + 2 * kDay + 7200}}));
  RunControls const two = ReadRunControls(store(), 2);
  ASSERT_TRUE(two.pause);
  EXPECT_EQ(two.pause->since, now);
  EXPECT_EQ(two.pause->reason, "disk swap");
  // A pause given no end is still active a year on.
  EXPECT_TRUE(two.pause->ActiveAt(now + 365 * kDay));
  RunControls const all = ReadRunControls(store(), kAllEvents);
  ASSERT_TRUE(all.pause);
  EXPECT_EQ(all.pause->resumed, std::optional<UnixTime>(now + 60));
  EXPECT_TRUE(all.pause->catchUp);
  EXPECT_EQ(all.pause->until, std::optional<UnixTime>(now + kDay));

  struct Refusal {
    char const* what;
    // The lambdas capture by reference and run only in the loop below, so each edit meets the
    // store as the steps above left it.
    std::function<AppStatus()> edit;
    AppCode code;
  } const refusals[] = {
      {"skip of no firing", [&] { return SkipFiring(store(), utc, 1, tenOClock + 60, now, &result); },
       AppCode::kNoSuchFiring},
      {"skip of no event", [&] { return SkipFiring(store(), utc, 9, std::nullopt, now, &result); },
       AppCode::kNotFound},
      {"postpone to before its firing",
       [&] {
         Postponement early;
         // The call is made as if at 11:00 on 6 January, when the next firing is 7 January 10:00.
         // The start asked for is 09:59 that day, one minute too early.
         early.to = tenOClock + 3 * kDay - 60;
         return PostponeFiring(store(), utc, 1, early, now + 2 * kDay + 10 * 3600, &result);
       },
       AppCode::kOutOfRange},
      {"postpone onto the firing after it",
       [&] {
         Postponement far;
         // The delay adds to the postponement already there: 6 January 12:00 plus a day is 7
         // January 12:00, past the next firing at 10:00.
         far.by = kDay;
         return PostponeFiring(store(), utc, 1, far, now, &result);
       },
       AppCode::kOutOfRange},
      {"pause until a moment passed",
       [&] { return PauseEvent(store(), 1, now - 1, "", now, &result); }, AppCode::kOutOfRange},
      {"pause of no event",
       [&] { return PauseEvent(store(), 9, std::nullopt, "", now, &result); }, AppCode::kNotFound},
  };
  for (Refusal const& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    result = RunControlResult();
    EXPECT_EQ(refusal.edit().code, refusal.code);
    EXPECT_EQ(ReadRunControls(store(), 1), one);
  }
  // Refused again outside the table, to see the data a refusal carries: the numbers of the events
  // that do exist here, and below the latest limit for a start, which is the firing of 7 January
  // 10:00.
  SkipFiring(store(), utc, 9, std::nullopt, now, &result);
  EXPECT_EQ(result.events, (std::vector<unsigned long>{1, 2}));
  Postponement far;
  far.by = kDay;
  PostponeFiring(store(), utc, 1, far, now, &result);
  EXPECT_EQ(result.limit, std::optional<UnixTime>(tenOClock + 3 * kDay));

  EventEditResult edited;
  EventChange change;
  change.description = "nightly";
  change.policy.retries = 2;
  ASSERT_TRUE(ChangeEvent(store(), 1, change, &edited).ok());
  RenameResult renamed;
  ASSERT_TRUE(RenameSession(store(), "Weekly", "Nightly", false, &renamed).ok());
  EXPECT_EQ(ReadRunControls(store(), 1), one);
  std::vector<EventRow> const rows = Events();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].controls, one);  // everything lies after the view's instant
  EXPECT_TRUE(rows[1].controls.pause);
  ASSERT_TRUE(RemoveEvent(store(), 1, &edited).ok());
  EXPECT_TRUE(ReadRunControls(store(), 1).IsEmpty());
  // Removing event 1 takes only its own controls; event 2's pause stays.
  EXPECT_FALSE(ReadRunControls(store(), 2).IsEmpty());
}

TEST_P(EventEditsTest, EveryRefusalCarriesWhatItIsAboutAndChangesNothing) {
  struct Case {
    char const* what;
    std::function<AppStatus(EventEditResult*)> edit;
    AppCode code;
    AppSubject subject;
    // Filled when the event itself is missing, with the numbers that do exist. When only the rule
    // is missing, the event's own rules are reported instead and this stays empty.
    std::vector<unsigned long> events;  // the numbers reported
    std::vector<std::string> rules;     // the rules reported
  };
  QEventTrigger rule;
  rule.Set("DAILY 12:00:00");
  Case const kCases[] = {
      {"change of a missing event",
       [&](EventEditResult* r) { return ChangeEvent(store(), 7, EventChange(), r); },
       AppCode::kNotFound, AppSubject::kEvent, {1, 2}, {}},
      {"remove of a missing event", [&](EventEditResult* r) { return RemoveEvent(store(), 0, r); },
       AppCode::kNotFound, AppSubject::kEvent, {1, 2}, {}},
      {"rule added to a missing event",
       [&](EventEditResult* r) { return AddRule(store(), 3, rule, r); }, AppCode::kNotFound,
       AppSubject::kEvent, {1, 2}, {}},
      {"a rule the event does not have",
       [&](EventEditResult* r) { return RemoveRule(store(), 2, "DAILY 04:00:01", r); },
       AppCode::kNoSuchRule, AppSubject::kEvent, {}, {"WEEKLY 22:00:00 MON", "DAILY 04:00:00"}},
      {"an event naming a missing session",
       [&](EventEditResult* r) {
         NewEvent event;
         // One of the two sessions exists, so a list that is right only in part is refused as a
         // whole.
         event.sessions = {"Weekly", "Gone"};
         event.triggers = {rule};
         return AddEvent(store(), event, r);
       },
       AppCode::kNotFound, AppSubject::kSession, {}, {}},
      {"an event naming a session its text cannot carry",
       [&](EventEditResult* r) {
         NewEvent event;
         // No such session is stored and the event has no rule either, yet the code expected is
         // the one for the name.
         event.sessions = {"Week<ly"};
         return AddEvent(store(), event, r);
       },
       AppCode::kCannotCarryName, AppSubject::kSession, {}, {}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh result for each case, so that numbers or rules reported by an earlier refusal cannot
    // satisfy a later one.
    EventEditResult result;
    AppStatus const status = c.edit(&result);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.subject, c.subject);
    EXPECT_EQ(result.events, c.events);
    EXPECT_EQ(result.rules, c.rules);
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(Rules(1), (std::vector<std::string>{"DAILY 10:00:00"}));
    EXPECT_EQ(Rules(2), (std::vector<std::string>{"WEEKLY 22:00:00 MON", "DAILY 04:00:00"}));
  }
}

TEST_P(EventEditsTest, AnEventsNotifyListNamesStoredTargetsAndGoesWithTheEvent) {
  NotifyTarget target;
  target.name = "pager";
  target.kind = NotifyKind::kWebhook;
  target.on = kOnFailure;
  SetSecretAddress(&target, "https://example.invalid/hook");
  ASSERT_EQ(WriteNotifyTarget(store(), target), kProfileOk);
  EventEditResult result;
  EventChange unknown;
  unknown.notify = std::optional<std::vector<std::string>>({"pager", "nobody"});
  AppStatus const refused = ChangeEvent(store(), 2, unknown, &result);
  EXPECT_EQ(refused.code, AppCode::kNotFound);
  EXPECT_EQ(refused.subject, AppSubject::kNotifyTarget);
  EXPECT_EQ(refused.name, "nobody");
  // The known "pager" is not kept either: one unknown name refuses the whole list.
  EXPECT_EQ(ReadEventNotify(store(), 2), std::nullopt);

  EventChange named;
  named.notify = std::optional<std::vector<std::string>>({"pager"});
  ASSERT_TRUE(ChangeEvent(store(), 2, named, &result).ok());
  EXPECT_EQ(ReadEventNotify(store(), 2), std::optional<std::vector<std::string>>({"pager"}));
  EventChange none;
  // An empty list is a setting of its own. It reads back as a list with no names, whereas an event
  // that was never given one reads back as nullopt.
  none.notify = std::optional<std::vector<std::string>>(std::vector<std::string>());
  ASSERT_TRUE(ChangeEvent(store(), 2, none, &result).ok());
  EXPECT_EQ(ReadEventNotify(store(), 2), std::optional<std::vector<std::string>>(
                                             std::vector<std::string>()));
  // Removed with its event: a later event of the same number tells every target.
  ASSERT_TRUE(RemoveEvent(store(), 2, &result).ok());
  EXPECT_EQ(ReadEventNotify(store(), 2), std::nullopt);
  unsigned long const again = MakeEvent({"Weekly"});
  EXPECT_EQ(ReadEventNotify(store(), again), std::nullopt);
}

TEST_P(EventEditsTest, TheScheduleLockedElsewhereRefusesEveryEdit) {
  // A second context stands for another holder of the lock. The edit does not run under it and so
  // finds the section taken.
  unsigned long other = 0;
  store()->GetContext(&other);
  ASSERT_EQ(store()->LockSection("Schedule", other), kProfileOk);
  EventEditResult result;
  AppStatus const status = RemoveEvent(store(), 1, &result);
  EXPECT_EQ(status.code, AppCode::kLocked);
  EXPECT_EQ(status.subject, AppSubject::kSchedule);
  QProfileTime stamp;
  // Released before the events are read back, with the same context that took the lock.
  store()->UnlockSection("Schedule", &stamp, other);
  EXPECT_EQ(Events().size(), 2u);
}

// The store's name becomes part of each test's name, and gtest needs these to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, EventEditsTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
