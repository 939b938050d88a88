// The agent's change-only reads of the schedule against the plain whole
// read: after random edits of the kinds kjobs makes (adds, edits of fields,
// triggers, relationships and policies, removals, session saves, whole
// saves), the schedule kept up by ReadScheduleChanges equals the one read
// whole (its index of the events' places too), and it reads no more than
// the counter when nothing was written; and the reads it makes are those of
// the changed events only; a whole read asks of each event's own kjobs rows
// (policy, controls, placement) once, whether they are stored; and the
// records of when kjobs wrote each event, read for all at once, are what
// each event's own read finds.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "agent/agent_schedule.h"
#include "agent/event_changes.h"
#include "agent/event_placement.h"
#include "agent/run_controls.h"
#include "agent/run_policy_store.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "session/session.h"
#include "stores/memory_profile.h"
#include "tests/stores/sqlite_test_support.h"
#include "tests/support/recording_profile.h"
#include "zones/schedule_zone.h"

namespace {

using kjobs::AgentEvent;
using kjobs::AgentSchedule;
using kjobs::AgentZone;
using kjobs::StoredEvent;
using kjobs::UnixTime;

AgentZone Utc() {
  QMemoryProfile store;
  AgentZone zone;
  std::string error;
  EXPECT_TRUE(AgentZone::Resolve("UTC", &store, &zone, &error)) << error;
  return zone;
}

void SaveSession(QProfile* store, std::string const& name, long backupType) {
  QSession session(store, nullptr);
  session.New(kBackupSession);
  session.ChangeName(name.c_str());
  session.backupType = backupType;
  ASSERT_EQ(session.Save(1), 1);
}

// Every field the agent plans and runs from, the firings at a few instants
// standing for the triggers.
std::string Shown(AgentEvent const& event) {
  std::string text = std::to_string(event.planned.number) + " active=" +
                     std::to_string(event.planned.active) + " identity=" + event.planned.identity +
                     " rule=" + event.planned.rule + " changed=" +
                     (event.planned.changedAt ? std::to_string(*event.planned.changedAt) : "-") +
                     " description=" + event.description;
  for (std::string const& name : event.sessions) text += " session=" + name;
  for (std::string const& trigger : event.triggerTexts) text += " when=" + trigger;
  text += " type=" + (event.backupTypeSet ? std::to_string(event.backupType) : "-");
  text += " unattended=" + (event.unattendedSet ? std::to_string(event.unattended) : "-");
  text += " retry=" + std::to_string(event.policy.retries);
  for (UnixTime after : {1767225600LL, 1780000000LL}) {  // 2026-01-01, 2026-05-28
    std::optional<UnixTime> const next = event.planned.nextFiring(after);
    text += " next=" + (next ? std::to_string(*next) : "-");
  }
  return text;
}

std::vector<std::string> Shown(AgentSchedule const& schedule) {
  std::vector<std::string> lines;
  for (AgentEvent const& event : schedule.events) lines.push_back(Shown(event));
  std::sort(lines.begin(), lines.end());
  for (auto const& [name, facts] : schedule.sessions) {
    lines.push_back("session " + name + " stored=" + std::to_string(facts.stored) + " type=" +
                    std::to_string(facts.backupType) + " " + facts.operation);
  }
  lines.push_back("change " + std::to_string(schedule.change));
  return lines;
}

class Edits {
 public:
  explicit Edits(std::uint32_t seed) : random_(seed) {
    for (char const* name : {"A", "B", "C"}) SaveSession(&store, name, 1);
  }

  std::string Pick(std::vector<std::string> const& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
  }
  int Roll(int sides) { return std::uniform_int_distribution<int>(0, sides - 1)(random_); }

  StoredEvent Fresh() {
    StoredEvent event;
    QSessionRelationship relationship;
    relationship.Set(Pick({"A", "B", "C", "A<-B", "Gone"}).c_str());
    event.relationships.push_back(relationship);
    QEventTrigger trigger;
    trigger.Set(Pick({"DAILY 02:30:00", "WEEKLY 03:00:00 Mon,Thu", "MONTHLY 04:00:00 last Fri",
                      "ONCE 05:00:00 2026-06-01"})
                    .c_str());
    event.triggers.push_back(trigger);
    event.info.description = QString(("event " + std::to_string(Roll(100))).c_str());
    return event;
  }

  // One edit, as kjobs makes it; describes it.
  std::string One() {
    int const kind = numbers.empty() ? 0 : Roll(10);
    if (kind <= 2) {
      StoredEvent event = Fresh();
      EXPECT_EQ(kjobs::AddStoredEvent(&store, &event), kProfileOk);
      kjobs::RecordEventChange(&store, event, 1767000000 + Roll(1000));
      numbers.push_back(event.number);
      return "add " + std::to_string(event.number);
    }
    std::size_t const at = static_cast<std::size_t>(Roll(static_cast<int>(numbers.size())));
    unsigned long const number = numbers[at];
    if (kind == 3) {
      EXPECT_EQ(kjobs::RemoveStoredEvent(&store, number), kProfileOk);
      kjobs::ForgetEventChange(&store, number);
      numbers.erase(numbers.begin() + static_cast<long>(at));
      return "remove " + std::to_string(number);
    }
    if (kind == 8) {
      SaveSession(&store, Pick({"A", "B", "C", "Gone"}), 1 + Roll(3));
      EXPECT_EQ(kjobs::RecordOutsideChange(&store), kProfileOk);
      EXPECT_EQ(store.Flush(), kProfileOk);
      return "session saved";
    }
    if (kind == 9 && Roll(3) == 0) {
      QScheduleEditor editor;
      editor.Load(&store);
      EXPECT_EQ(kjobs::SaveCountedSchedule(&editor), 1);
      return "whole save";
    }
    QDateTime now;
    now.SetToSystemCurrent();
    StoredEvent before;
    EXPECT_EQ(kjobs::ReadStoredEvent(&store, number, now, &before), kProfileOk);
    StoredEvent after = before;
    StoredEvent const fresh = Fresh();
    switch (kind) {
      case 4:
        after.info.activeFlag = after.info.activeFlag != 0 ? 0 : 1;
        break;
      case 5:
        after.triggers = fresh.triggers;
        break;
      case 6:
        after.relationships = fresh.relationships;
        break;
      default:
        after.info.description = fresh.info.description;
        after.info.SetBackupTypeOverride(Roll(3));
        kjobs::RunPolicy policy;
        policy.retries = Roll(4);
        EXPECT_EQ(kjobs::WriteRunPolicy(&store, number, policy), kProfileOk);
        break;
    }
    EXPECT_EQ(kjobs::WriteStoredEvent(&store, before, after), kProfileOk);
    kjobs::RecordEventChange(&store, after, 1767000000 + Roll(1000));
    return "edit " + std::to_string(number) + " kind " + std::to_string(kind);
  }

  QMemoryProfile store;
  std::vector<unsigned long> numbers;

 private:
  std::mt19937 random_;
};

// The numbers whose place the schedule's index has wrong or lacks, and
// places of events it no longer has: "" when Find needs no walk for any.
std::string StalePlaces(AgentSchedule const& schedule) {
  std::string stale;
  for (std::size_t i = 0; i < schedule.events.size(); ++i) {
    unsigned long const number = schedule.events[i].planned.number;
    auto const place = schedule.places.find(number);
    if (place == schedule.places.end() || place->second != i) stale += std::to_string(number) + " ";
  }
  if (schedule.places.size() != schedule.events.size()) stale += "and places of removed events";
  return stale;
}

TEST(ScheduleChangesTest, ChangeOnlyReadsKeepTheScheduleTheWholeReadGives) {
  AgentZone const zone = Utc();
  int partial = 0;  // refreshes that read only what changed
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Edits edits(seed);
    AgentSchedule kept;
    ASSERT_EQ(kjobs::ReadAgentSchedule(&edits.store, zone, &kept), kProfileOk);
    std::string done;
    for (int round = 0; round < 40; ++round) {
      int const count = 1 + edits.Roll(4);  // edits between two wakes
      for (int i = 0; i < count; ++i) done += edits.One() + "; ";
      kjobs::ScheduleChanges changes;
      ASSERT_EQ(kjobs::ReadScheduleChanges(&edits.store, zone, kept, &changes), kProfileOk);
      EXPECT_TRUE(changes.moved);
      partial += changes.whole ? 0 : 1;
      kjobs::ApplyScheduleChanges(std::move(changes), &kept);
      AgentSchedule whole;
      ASSERT_EQ(kjobs::ReadAgentSchedule(&edits.store, zone, &whole), kProfileOk);
      ASSERT_EQ(Shown(kept), Shown(whole)) << done;
      ASSERT_EQ(StalePlaces(kept), "") << done;
    }
  }
  EXPECT_GT(partial, 200) << "of 480 refreshes";
}

// With nothing written since, a wake reads the counter and nothing else;
// after one event's edit, that event's rows and not another's.
TEST(ScheduleChangesTest, AWakeReadsTheCounterAndOnlyTheEventsItNames) {
  AgentZone const zone = Utc();
  Edits edits(7);
  for (int i = 0; i < 20; ++i) {
    StoredEvent event = edits.Fresh();
    ASSERT_EQ(kjobs::AddStoredEvent(&edits.store, &event), kProfileOk);
    edits.numbers.push_back(event.number);
  }
  AgentSchedule kept;
  ASSERT_EQ(kjobs::ReadAgentSchedule(&edits.store, zone, &kept), kProfileOk);
  RecordingProfile recording(&edits.store);
  kjobs::ScheduleChanges changes;
  ASSERT_EQ(kjobs::ReadScheduleChanges(&recording, zone, kept, &changes), kProfileOk);
  EXPECT_FALSE(changes.moved);
  std::vector<std::string> reads;
  for (auto const& call : recording.records()) {
    if (call.op != "GetContext") reads.push_back(call.line);
  }
  EXPECT_EQ(reads, (std::vector<std::string>{R"(GetLong("kjobs\tSchedule", "Change", 10))"}));

  QDateTime now;
  now.SetToSystemCurrent();
  StoredEvent before;
  ASSERT_EQ(kjobs::ReadStoredEvent(&edits.store, 7, now, &before), kProfileOk);
  StoredEvent after = before;
  after.info.description = QString("changed");
  ASSERT_EQ(kjobs::WriteStoredEvent(&edits.store, before, after), kProfileOk);
  recording.Clear();
  ASSERT_EQ(kjobs::ReadScheduleChanges(&recording, zone, kept, &changes), kProfileOk);
  ASSERT_TRUE(changes.moved);
  EXPECT_FALSE(changes.whole);
  ASSERT_EQ(changes.events.size(), 1u);
  EXPECT_EQ(changes.events.begin()->first, 7u);
  // The counter, its record, and the rows of event 7, its change record,
  // its policy (and the profile's default of it) and its sessions: no other
  // event's, no listing.
  for (auto const& call : recording.records()) {
    if (call.op == "GetContext" || call.section.empty()) continue;  // a list's next value
    std::string const& section = call.section;
    bool const of7 = section == "Schedule\t7" || section.rfind("Schedule\t7\t", 0) == 0 ||
                     (section.size() > 2 && section.compare(section.size() - 2, 2, "\t7") == 0);
    bool const counter = section == "kjobs\tSchedule" || section == "kjobs\tSchedule\tChange\t21";
    bool const sessions = section.rfind("Session\t", 0) == 0 || section.rfind("Engine", 0) == 0 ||
                          section.rfind("kjobs\tEngine", 0) == 0;
    // The profile's one default of the run policy: a key, not a listing.
    bool const defaults = section == "kjobs\tRun Policy Defaults";
    EXPECT_TRUE(of7 || counter || sessions || defaults) << call.line;
    EXPECT_NE(call.op, "GetFirstSection") << call.line;
  }
}

// On a server every read is a round trip: of the many events without a
// policy, controls or a placement, a whole read asks nothing (one listing of
// each kind of rows says which events have them), reads the profile's
// default of the policy once, and still reads the rows of the events that
// have them.
TEST(ScheduleChangesTest, AWholeReadAsksOnlyOfTheOwnRowsStored) {
  AgentZone const zone = Utc();
  Edits edits(3);
  for (int i = 0; i < 20; ++i) {
    StoredEvent event = edits.Fresh();
    ASSERT_EQ(kjobs::AddStoredEvent(&edits.store, &event), kProfileOk);
    edits.numbers.push_back(event.number);
  }
  unsigned long const kept = edits.numbers[4];
  kjobs::RunPolicy policy;
  policy.retries = 2;
  ASSERT_EQ(kjobs::WriteRunPolicy(&edits.store, kept, policy), kProfileOk);
  kjobs::RunControls controls;
  controls.skips.insert(1780000000);
  ASSERT_EQ(kjobs::WriteRunControls(&edits.store, kept, controls), kProfileOk);
  kjobs::EventPlacement placement;
  placement.on = "pool:db";
  ASSERT_EQ(kjobs::WritePlacement(&edits.store, kept, placement), kProfileOk);

  RecordingProfile recording(&edits.store);
  AgentSchedule schedule;
  ASSERT_EQ(kjobs::ReadAgentSchedule(&recording, zone, &schedule), kProfileOk);
  std::map<std::string, int> asked;  // calls per section of an event's own rows
  int defaults = 0;
  for (auto const& call : recording.records()) {
    if (call.section == "kjobs\tRun Policy Defaults") ++defaults;
    for (char const* own : {"kjobs\tRun Policy\t", "kjobs\tRun Control\t", "kjobs\tPlacement\t"}) {
      if (call.section.rfind(own, 0) == 0 && call.section != "kjobs\tRun Control\tAll") {
        ++asked[call.section];
      }
    }
  }
  EXPECT_LE(defaults, 1);
  EXPECT_EQ(asked.size(), 3u);
  for (auto const& [section, calls] : asked) {
    bool const stored = section.compare(section.size() - std::to_string(kept).size() - 1,
                                        std::string::npos, "\t" + std::to_string(kept)) == 0;
    EXPECT_TRUE(stored) << section;
  }
  AgentEvent const* read = schedule.Find(kept);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->policy.retries, 2);
  EXPECT_EQ(read->controls, controls);
  EXPECT_EQ(read->placement.on, "pool:db");
}

// The records of every event read at once (one statement on a file) give
// what each event's own read gives: whole records, bad instants, missing
// values, fingerprints of another form, and a section that is no event's.
TEST(EventChangesTest, EveryRecordReadAtOnceGivesWhatEachReadGives) {
  struct Row {
    char const* name;
    char const* at;
    char const* identity;
    char const* triggers;  // null: not stored
  } const rows[] = {
      {"1", "1767000000", "id", "tr"}, {"2", "x12", "id", "tr"},
      {"3", "1767000000", "id", nullptr}, {"07", "1767000300", "id", "tr"},
      {"10", "1767000600", "other", "tr"}, {"11", "1767000900", "id", "tr"},
  };
  for (bool const onFile : {false, true}) {
    SCOPED_TRACE(onFile ? "file" : "memory");
    ScratchDir scratch;
    std::unique_ptr<QProfile> store;
    if (onFile) {
      store = OpenStore(scratch.File("profile.db"));
    } else {
      store = std::make_unique<QMemoryProfile>();
    }
    ASSERT_NE(store, nullptr);
    unsigned long context = 0;
    store->GetContext(&context);
    for (Row const& row : rows) {
      std::string const section = std::string("kjobs\tEvent Changes\t") + row.name;
      ASSERT_EQ(store->PutString(section, "At", row.at, context), kProfileOk);
      ASSERT_EQ(store->PutString(section, "Identity", row.identity, context), kProfileOk);
      if (row.triggers != nullptr) {
        ASSERT_EQ(store->PutString(section, "Triggers", row.triggers, context), kProfileOk);
      }
    }
    ASSERT_EQ(store->Flush(), kProfileOk);
    std::map<unsigned long, kjobs::EventChangeRecord> records;
    ASSERT_EQ(kjobs::ReadEveryEventChange(store.get(), &records), kProfileOk);
    EXPECT_EQ(records.count(7), 0u);
    int known = 0;
    for (unsigned long const number : {1ul, 2ul, 3ul, 7ul, 10ul, 11ul, 12ul}) {
      SCOPED_TRACE(number);
      auto const found = records.find(number);
      for (auto const& [identity, triggers] :
           {std::pair<char const*, char const*>{"id", "tr"}, {"other", "tr"}, {"id", "x"}}) {
        std::optional<UnixTime> const each =
            kjobs::EventChangedAt(store.get(), number, identity, triggers);
        EXPECT_EQ(kjobs::ChangedAtOf(found != records.end() ? &found->second : nullptr, identity,
                                     triggers),
                  each);
        if (each) ++known;
      }
    }
    EXPECT_EQ(known, 3);  // 1 and 11 by their own fingerprints, 10 by "other"
  }
}

}  // namespace
