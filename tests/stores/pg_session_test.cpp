// Sessions and the schedule kept in the PostgreSQL store by several
// processes: saves taking turns under LockSession lose no update, a save
// whose connection is killed half-way leaves the stored session as it was,
// a load made while another process saves sees one save whole, and events
// added from several connections at once take distinct numbers.
#include <gtest/gtest.h>

#include <sched.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <set>
#include <string>

#include <cstdlib>
#include <functional>

#include "schedule/stored_event.h"
#include "session/session.h"
#include "stores/pg_profile.h"
#include "tests/stores/pg_test_server.h"
#include "tests/support/recording_profile.h"

namespace {

class PgSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    server_ = PgServer();
    ASSERT_NE(nullptr, server_) << PgStartFailure();
    std::string why;
    conninfo_ = server_->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
  }

  std::unique_ptr<QPgProfile> Open() {
    std::string why;
    std::unique_ptr<QPgProfile> store = QPgProfile::Open(conninfo_, &why);
    EXPECT_NE(nullptr, store) << why;
    return store;
  }

  PgTestServer* server_ = nullptr;
  std::string conninfo_;
};

// Forwards to a PostgreSQL store and ends its server connection just before
// the killAt-th write or Flush.
class KillingProfile : public RecordingProfile {
 public:
  KillingProfile(QPgProfile* inner, PgTestServer* server)
      : RecordingProfile(inner), pg_(inner), server_(server) {}

  // Counts from now: the n-th write or Flush from here is cut off.
  void KillAt(int n) {
    killAt_ = n;
    writes_ = 0;
  }
  std::string error;  // why the kill failed, if it did

  unsigned long Flush() override {
    Tick();
    return RecordingProfile::Flush();
  }
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) override {
    Tick();
    return RecordingProfile::PutString(section, key, value, context);
  }
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) override {
    Tick();
    return RecordingProfile::PutLong(section, key, value, radix, context);
  }
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) override {
    Tick();
    return RecordingProfile::PutFirstListValue(section, value, context);
  }
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) override {
    Tick();
    return RecordingProfile::PutNextListValue(section, value, context);
  }

 private:
  void Tick() {
    if (++writes_ == killAt_ && !server_->Terminate(pg_->ServerProcessId(), &error) &&
        error.empty())
      error = "not ended";
  }

  QPgProfile* pg_;
  PgTestServer* server_;
  int killAt_ = 0;
  int writes_ = 0;
};

TEST_F(PgSessions, SavesTakingTurnsUnderLockSessionLoseNoUpdate) {
  std::unique_ptr<QPgProfile> store = Open();
  ASSERT_NE(nullptr, store);
  {
    QSession session(store.get(), nullptr);
    session.ChangeName("Shared");
    session.reportFlags = 0;
    ASSERT_EQ(1, session.Save(1));
  }
  int const kRounds = 60;
  auto worker = [this, kRounds]() -> int {
    std::string why;
    std::unique_ptr<QPgProfile> mine = QPgProfile::Open(conninfo_, &why);
    if (mine == nullptr) return 10;
    QSession session(mine.get(), nullptr);
    session.ChangeName("Shared");
    for (int round = 0; round < kRounds; ++round) {
      long tries = 0;
      while (!session.LockSession()) {
        if (++tries == 1000000) return 11;
        sched_yield();
      }
      if (!session.Load("Shared", nullptr)) return 12;
      ++session.reportFlags;
      if (session.Save(1) != 1) return 13;
      if (!session.UnlockSession()) return 14;
    }
    return 0;
  };
  pid_t first = StartChild(worker);
  pid_t second = StartChild(worker);
  EXPECT_EQ(0, WaitChild(first));
  EXPECT_EQ(0, WaitChild(second));

  QSession reader(store.get(), nullptr);
  ASSERT_EQ(1, reader.Load("Shared", nullptr));
  EXPECT_EQ(static_cast<std::uint32_t>(2 * kRounds), reader.reportFlags);
}

TEST_F(PgSessions, EventsAddedAtOnceFromManyConnectionsGetDistinctNumbers) {
  std::unique_ptr<QPgProfile> store = Open();
  ASSERT_NE(nullptr, store);
  int const kEach = 20;
  auto worker = [this, kEach]() -> int {
    std::string why;
    std::unique_ptr<QPgProfile> mine = QPgProfile::Open(conninfo_, &why);
    if (mine == nullptr) return 10;
    for (int i = 0; i < kEach; ++i) {
      kjobs::StoredEvent event;
      event.info.description = "added";
      QEventTrigger trigger;
      trigger.Set("DAILY 10:00");
      event.triggers.push_back(trigger);
      unsigned long status = kProfileLocked;
      for (long tries = 0; status == kProfileLocked && tries < 1000000; ++tries) {
        status = kjobs::AddStoredEvent(mine.get(), &event);
        if (status == kProfileLocked) sched_yield();
      }
      if (status != kProfileOk) return 11;
    }
    return 0;
  };
  pid_t children[3];
  for (pid_t& child : children) child = StartChild(worker);
  for (pid_t child : children) EXPECT_EQ(0, WaitChild(child));

  QScheduleEditor editor;
  ASSERT_EQ(1, editor.Load(store.get()));
  std::set<unsigned long> numbers;
  int events = 0;
  void* handle = nullptr;
  for (unsigned long s = editor.GetFirstEvent(&handle); s == QScheduleEditor::kOk;
       s = editor.GetNextEvent(&handle)) {
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    numbers.insert(number);
    ++events;
  }
  EXPECT_EQ(3 * kEach, events);
  EXPECT_EQ(static_cast<std::size_t>(events), numbers.size());
  long change = 0;
  ASSERT_EQ(kProfileOk, kjobs::ReadScheduleChange(store.get(), &change));
  EXPECT_EQ(3 * kEach, change);
}

TEST_F(PgSessions, ASaveCutOffByAKilledConnectionLeavesTheOldSession) {
  // A save without tree or option sets writes twelve keys, then flushes:
  // kill before the first, the second, the seventh and the last key, and
  // before the Flush.
  for (int killAt : {1, 2, 7, 12, 13}) {
    SCOPED_TRACE(killAt);
    std::unique_ptr<QPgProfile> store = Open();
    std::unique_ptr<QPgProfile> other = Open();
    ASSERT_TRUE(store != nullptr && other != nullptr);
    std::string const name = "Weekly " + std::to_string(killAt);
    KillingProfile killing(store.get(), server_);
    QSession session(&killing, nullptr);
    session.ChangeName(name.c_str());
    session.rotationFamily = "old";
    session.reportFlags = 1;
    session.smeId = 1;
    ASSERT_EQ(1, session.Save(1));

    session.rotationFamily = "new";
    session.reportFlags = 2;
    session.smeId = 2;
    killing.KillAt(killAt);
    EXPECT_EQ(0, session.Save(1));
    EXPECT_EQ("", killing.error);

    QSession reader(other.get(), nullptr);
    ASSERT_EQ(1, reader.Load(name.c_str(), nullptr));
    EXPECT_EQ("old", reader.rotationFamily.Str());
    EXPECT_EQ(1u, reader.reportFlags);
    EXPECT_EQ(1u, reader.smeId);

    // The store has reconnected; saving again lands whole.
    EXPECT_EQ(1, session.Save(1));
    ASSERT_EQ(1, reader.Load(name.c_str(), nullptr));
    EXPECT_EQ("new", reader.rotationFamily.Str());
    EXPECT_EQ(2u, reader.reportFlags);
    EXPECT_EQ(2u, reader.smeId);
  }
}

// Loads (at least kLoads, and until the saver is done) while a child process
// saves kSaves times; load gives the versions that one load saw, or an empty
// set when it found nothing yet. Counts the loads that saw more than one.
struct RaceCount {
  int loads = 0;
  int mixed = 0;
  std::set<long> versions;  // every version some load saw whole
};
RaceCount LoadWhileSaving(std::function<int()> const& saver,
                          std::function<std::set<long>()> const& load) {
  int const kLoads = 2000;
  RaceCount count;
  pid_t const child = StartChild(saver);
  int exited = -1;
  while (exited < 0 || count.loads < kLoads) {
    std::set<long> const seen = load();
    ++count.loads;
    if (seen.size() > 1) ++count.mixed;
    if (seen.size() == 1) count.versions.insert(*seen.begin());
    if (exited < 0 && ::waitpid(child, &exited, WNOHANG) == 0) exited = -1;
    if (count.loads > 200000) break;  // bounded, whatever the saver does
  }
  if (exited < 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &exited, 0);
  }
  EXPECT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 0) << exited;
  return count;
}

TEST_F(PgSessions, ALoadDuringSavesSeesOneSaveNeverHalfOfOne) {
  int const kSaves = 300;
  std::unique_ptr<QPgProfile> store = Open();
  ASSERT_NE(nullptr, store);
  // Sessions: every saved member carries the save's number.
  auto saveSessions = [this, kSaves]() -> int {
    std::unique_ptr<QPgProfile> mine = Open();
    if (mine == nullptr) return 10;
    QSession session(mine.get(), nullptr);
    session.ChangeName("Raced");
    for (int v = 1; v <= kSaves; ++v) {
      session.rotationFamily = ("v" + std::to_string(v)).c_str();
      session.rotationSet = ("v" + std::to_string(v)).c_str();
      session.reportFlags = static_cast<std::uint32_t>(v);
      session.smeId = static_cast<std::uint32_t>(v);
      if (session.Save(1) != 1) return 11;
    }
    return 0;
  };
  auto loadSession = [&store]() {
    std::set<long> seen;
    QSession session(store.get(), nullptr);
    if (!session.Load("Raced", nullptr)) return seen;
    for (QString const* text : {&session.rotationFamily, &session.rotationSet}) {
      seen.insert(std::atol(text->Str().c_str() + 1));
    }
    seen.insert(static_cast<long>(session.reportFlags));
    seen.insert(static_cast<long>(session.smeId));
    return seen;
  };
  RaceCount const sessions = LoadWhileSaving(saveSessions, loadSession);
  EXPECT_EQ(0, sessions.mixed) << "of " << sessions.loads << " session loads";
  EXPECT_GT(sessions.versions.size(), 10u) << "the loads did not meet the saves";

  // The schedule, read in the order of its load: each event's "Active" and
  // its three triggers carry the save's number.
  auto saveSchedule = [this, kSaves]() -> int {
    std::unique_ptr<QPgProfile> mine = Open();
    unsigned long ctx = 0;
    if (mine == nullptr || mine->GetContext(&ctx) != kProfileOk) return 10;
    for (long v = 1; v <= kSaves; ++v) {
      mine->DeleteSection("Schedule", ctx);  // absent at first
      for (int event = 1; event <= 3; ++event) {
        std::string const section = "Schedule\t" + std::to_string(event);
        std::string const when = section + "\tWhen";
        std::string const text = std::to_string(v);
        if (mine->PutLong(section.c_str(), "Active", v, 10, ctx) != kProfileOk ||
            mine->PutFirstListValue(when.c_str(), text.c_str(), ctx) != kProfileOk ||
            mine->PutNextListValue(when.c_str(), text.c_str(), ctx) != kProfileOk ||
            mine->PutNextListValue(when.c_str(), text.c_str(), ctx) != kProfileOk)
          return 11;
      }
      if (mine->Flush() != kProfileOk) return 12;
    }
    return 0;
  };
  unsigned long ctx = 0;
  ASSERT_EQ(kProfileOk, store->GetContext(&ctx));
  auto loadSchedule = [&store, ctx]() {
    std::set<long> seen;
    QString name;
    unsigned long events = 0;
    int count = 0;
    for (unsigned long st = store->GetFirstSection("Schedule", &name, &events, ctx); st == 0;
         st = store->GetNextSection(&name, &events, ctx)) {
      std::string const section = "Schedule\t" + name.Str();
      long active = 0;
      if (store->GetLong(section.c_str(), "Active", &active, 10, ctx) == kProfileOk)
        seen.insert(active);
      QString text;
      unsigned long values = 0;
      int triggers = 0;
      std::string const when = section + "\tWhen";
      for (unsigned long lt = store->GetFirstListValue(when.c_str(), &text, &values, ctx);
           lt == 0; lt = store->GetNextListValue(&text, &values, ctx)) {
        seen.insert(std::atol(text.Str().c_str()));
        ++triggers;
      }
      if (triggers != 3) seen.insert(-triggers);  // an event without all its triggers
      ++count;
    }
    if (count != 0 && count != 3) seen.insert(-100 - count);  // events missing
    return seen;
  };
  RaceCount const schedule = LoadWhileSaving(saveSchedule, loadSchedule);
  EXPECT_EQ(0, schedule.mixed) << "of " << schedule.loads << " schedule loads";
  EXPECT_GT(schedule.versions.size(), 10u) << "the loads did not meet the saves";
}

}  // namespace
