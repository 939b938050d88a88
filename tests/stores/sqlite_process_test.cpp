// The SQLite store between processes: section locks that die with their
// holder, updates raced under a lock, readers that never see half a save,
// processes killed in the middle of saving, and a full disk under QSession.
//
// Children are forked and open stores of their own; they report over pipes
// and never run test assertions themselves.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session/session.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"
#include "tests/support/fake_selection_tree.h"

namespace {

std::string IntegrityCheck(std::string const& path) {
  sqlite3* db = nullptr;
  std::string result = "<cannot open>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    result = "<cannot check>";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<char const*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

unsigned long NewContext(QProfile& store) {
  unsigned long context = 0;
  store.GetContext(&context);
  return context;
}

// Takes the lock, trying again while another process holds it.
void LockSpinning(QProfile& store, QString const& section, unsigned long context) {
  while (store.LockSection(section, context) == kProfileLocked) sched_yield();
}

// A session whose every stored field tells the version it was saved at.
void Stamp(QSession& session, FakeSelectionTree& tree, long version) {
  std::string const v = std::to_string(version);
  session.backupType = version % 5;
  session.rotationFamily = ("family " + v).c_str();
  session.rotationSet = ("set " + v).c_str();
  session.reportFlags = static_cast<std::uint32_t>(version);
  session.smeId = static_cast<std::uint32_t>(version) ^ 0x5a5au;
  session.hiddenFlag = static_cast<int>(version % 2);
  tree.selections[session.name.Str()] = {"/home/" + v, "/etc/" + v, "/srv/" + v};
}

// The version a loaded session was saved at, or -1 when its fields do not
// all tell the same one.
long VersionOf(QSession const& session, FakeSelectionTree& tree) {
  long version = static_cast<long>(session.reportFlags);
  std::string const v = std::to_string(version);
  std::vector<std::string> const selections = {"/home/" + v, "/etc/" + v, "/srv/" + v};
  bool const whole =
      session.backupType == version % 5 && session.rotationFamily.Str() == "family " + v &&
      session.rotationSet.Str() == "set " + v &&
      session.smeId == (static_cast<std::uint32_t>(version) ^ 0x5a5au) &&
      session.hiddenFlag == version % 2 && tree.selections[session.name.Str()] == selections;
  return whole ? version : -1;
}

class SqliteProcesses : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_ = dir_.File("profile.db");
};

}  // namespace

// ---- Locks ---------------------------------------------------------------------

TEST_F(SqliteProcesses, ALockHoldsAgainstOtherProcessesAndDiesWithItsHolder) {
  auto store = OpenStore(path_);
  ASSERT_NE(nullptr, store);
  unsigned long const ctx = NewContext(*store);
  ASSERT_EQ(kProfileOk, store->LockSection("Schedule", ctx));

  Child holder = Spawn([&](int in, int out) {
    auto own = QSqliteProfile::Open(path_, QSqliteOptions(), nullptr);
    if (own == nullptr) return 2;
    unsigned long const c = NewContext(*own);
    WriteLine(out, std::to_string(own->LockSection("Session\tWeekly", c)) + " " +
                       std::to_string(own->LockSection("schedule", c)));
    std::string line;
    ReadLine(in, &line);  // never comes: the test kills this process
    return 0;
  });
  std::string answer;
  ASSERT_TRUE(ReadLine(holder.fromChild, &answer));
  EXPECT_EQ(std::to_string(kProfileOk) + " " + std::to_string(kProfileLocked), answer);

  EXPECT_EQ(kProfileLocked, store->LockSection("Session\tWeekly", ctx));
  EXPECT_EQ(kProfileLocked, store->LockSection("SESSION\tweekly", ctx));
  EXPECT_EQ(kProfileOk, store->LockSection("Session\tDaily", ctx));
  kill(holder.pid, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, Reap(holder));
  EXPECT_EQ(kProfileOk, store->LockSection("Session\tWeekly", ctx));
}

// ---- Races -----------------------------------------------------------------------

// Two processes add one to the same number, each under the section lock, a
// few hundred times each. The lock is released before Flush, as QSession's
// Save does when it takes the lock itself: the other process must not get
// the lock before the increment is committed.
TEST_F(SqliteProcesses, IncrementsUnderTheLockAreNeverLost) {
  constexpr long kRounds = 300;
  {
    auto store = OpenStore(path_);
    ASSERT_NE(nullptr, store);
    ASSERT_EQ(kProfileOk, store->PutLong("Counter", "n", 0, 10, NewContext(*store)));
  }
  auto racer = [&](int, int) {
    auto store = QSqliteProfile::Open(path_, QSqliteOptions(), nullptr);
    if (store == nullptr) return 2;
    unsigned long const ctx = NewContext(*store);
    QProfileTime stamp;
    for (long i = 0; i < kRounds; ++i) {
      LockSpinning(*store, "Counter", ctx);
      long n = -1;
      if (store->GetLong("Counter", "n", &n, 10, ctx) != kProfileOk) return 3;
      if (store->PutLong("Counter", "n", n + 1, 10, ctx) != kProfileOk) return 4;
      store->UnlockSection("Counter", &stamp, ctx);
      if (store->Flush() != kProfileOk) return 5;
    }
    return 0;
  };
  Child first = Spawn(racer);
  Child second = Spawn(racer);
  EXPECT_EQ(0, Reap(first));
  EXPECT_EQ(0, Reap(second));
  auto store = OpenStore(path_);
  ASSERT_NE(nullptr, store);
  long n = 0;
  ASSERT_EQ(kProfileOk, store->GetLong("Counter", "n", &n, 10, NewContext(*store)));
  std::printf("store race: 2 processes x %ld rounds, %ld updates lost\n", kRounds, 2 * kRounds - n);
  EXPECT_EQ(2 * kRounds, n);
}

// The same with sessions: LockSession, Load, change, Save, UnlockSession.
TEST_F(SqliteProcesses, SessionUpdatesUnderLockSessionAreNeverLost) {
  constexpr long kRounds = 300;
  {
    auto store = OpenStore(path_);
    ASSERT_NE(nullptr, store);
    QSession session(store.get(), nullptr);
    session.ChangeName("Nightly");
    ASSERT_EQ(1, session.Save(1));
  }
  auto racer = [&](int, int) {
    auto store = QSqliteProfile::Open(path_, QSqliteOptions(), nullptr);
    if (store == nullptr) return 2;
    QSession session(store.get(), nullptr);
    session.ChangeName("Nightly");
    for (long i = 0; i < kRounds; ++i) {
      while (session.LockSession() == 0) sched_yield();
      if (session.Load("Nightly", nullptr) != 1) return 3;
      ++session.reportFlags;
      if (session.Save(1) != 1) return 4;
      if (session.UnlockSession() != 1) return 5;
    }
    return 0;
  };
  Child first = Spawn(racer);
  Child second = Spawn(racer);
  EXPECT_EQ(0, Reap(first));
  EXPECT_EQ(0, Reap(second));
  auto store = OpenStore(path_);
  ASSERT_NE(nullptr, store);
  QSession session(store.get(), nullptr);
  ASSERT_EQ(1, session.Load("Nightly", nullptr));
  std::printf("session race: 2 processes x %ld rounds, %ld updates lost\n", kRounds,
              2 * kRounds - static_cast<long>(session.reportFlags));
  EXPECT_EQ(static_cast<std::uint32_t>(2 * kRounds), session.reportFlags);
}

// ---- Readers ---------------------------------------------------------------------

// One process saves a session and replaces a schedule of three events, over
// and over; another loads them meanwhile. Each load must find one save
// whole: every key and list of the same version, each event once.
TEST_F(SqliteProcesses, AReaderSeesASaveWholeOrNotAtAll) {
  constexpr long kSaves = 300;
  Child writer = Spawn([&](int, int out) {
    auto store = QSqliteProfile::Open(path_, QSqliteOptions(), nullptr);
    if (store == nullptr) return 2;
    unsigned long const ctx = NewContext(*store);
    QProfileTime stamp;
    WriteLine(out, "ready");
    for (long v = 1; v <= kSaves; ++v) {
      std::string const text = std::to_string(v);
      store->LockSection("Schedule", ctx);
      store->DeleteSection("Schedule", ctx);
      for (int e = 1; e <= 3; ++e) {
        std::string const event = "Schedule\t" + std::to_string(v * 10 + e);
        store->PutString(event, "Description", text, ctx);
        store->PutFirstListValue(event + "\tWhen", text, ctx);
        store->PutNextListValue(event + "\tWhen", text, ctx);
      }
      store->UnlockSection("Schedule", &stamp, ctx);
      for (char const* key : {"Device", "Operation", "Rotation Set", "Template", "Hidden"}) {
        store->PutString("Session\tNightly", key, text, ctx);
      }
      if (store->Flush() != kProfileOk) return 3;
    }
    WriteLine(out, "done");
    return 0;
  });
  std::string line;
  ASSERT_TRUE(ReadLine(writer.fromChild, &line));
  auto store = OpenStore(path_);
  ASSERT_NE(nullptr, store);
  long loads = 0, mixed = 0;
  pollfd finished = {writer.fromChild, POLLIN, 0};
  while (poll(&finished, 1, 0) == 0) {             // until the writer says done, or dies
    unsigned long const ctx = NewContext(*store);  // as the schedule editor does
    std::set<std::string> versions;
    QString name, value;
    unsigned long cursor = 0, values = 0;
    int events = 0;
    for (unsigned long s = store->GetFirstSection("Schedule", &name, &cursor, ctx); s == kProfileOk;
         s = store->GetNextSection(&name, &cursor, ctx)) {
      QString const event = "Schedule\t" + name.Str();
      ++events;
      if (store->GetString(event, "Description", &value, ctx) == kProfileOk) {
        versions.insert(value.Str());
      }
      for (unsigned long v = store->GetFirstListValue(event + "\tWhen", &value, &values, ctx);
           v == kProfileOk; v = store->GetNextListValue(&value, &values, ctx)) {
        versions.insert(value.Str());
      }
    }
    if (events != 0 && (events != 3 || versions.size() != 1)) ++mixed;

    std::set<std::string> sessionVersions;
    int exists = 0;
    store->SectionExists("Session\tNightly", &exists, ctx);
    for (char const* key : {"Device", "Operation", "Rotation Set", "Template", "Hidden"}) {
      if (store->GetString("Session\tNightly", key, &value, ctx) == kProfileOk) {
        sessionVersions.insert(value.Str());
      }
    }
    if (sessionVersions.size() > 1) ++mixed;
    ++loads;
  }
  EXPECT_TRUE(ReadLine(writer.fromChild, &line) && line == "done");
  EXPECT_EQ(0, Reap(writer));
  std::printf("readers: %ld loads during %ld saves, %ld mixed\n", loads, kSaves, mixed);
  EXPECT_EQ(0, mixed);
}

// ---- Crashes -----------------------------------------------------------------------

// A child saves three sessions in turn, forever, and is killed with SIGKILL
// at a random moment; a few hundred times. After each kill the file opens,
// passes the integrity check, and each session is stored as the version of
// its last completed save or, for the one being saved, of that save.
TEST_F(SqliteProcesses, AKilledSaveLeavesEachSessionOldOrNew) {
  constexpr int kKills = 300;
  char const* const names[] = {"Alpha", "Beta", "Gamma"};
  long stored[3] = {0, 0, 0};  // 0: not stored yet
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> pause(0, 8000);  // microseconds
  int torn = 0, damaged = 0, interrupted = 0;
  long saves = 0;

  for (int kill = 0; kill < kKills; ++kill) {
    long const start = 1 + *std::max_element(stored, stored + 3);
    Child saver = Spawn([&](int, int out) {
      auto store = QSqliteProfile::Open(path_, QSqliteOptions(), nullptr);
      if (store == nullptr) return 2;
      FakeSelectionTree tree;
      QSession session(store.get(), &tree);
      WriteLine(out, "ready");
      for (long v = start;; ++v) {
        for (char const* name : names) {
          session.ChangeName(name);
          Stamp(session, tree, v);
          if (session.Save(1) != 1) return 3;
          WriteLine(out, "saved");
        }
      }
    });
    std::string line;
    ASSERT_TRUE(ReadLine(saver.fromChild, &line));
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(saver.pid, SIGKILL);
    // The saves that the child reported complete, in the order it made them.
    long completed = 0;
    while (ReadLine(saver.fromChild, &line)) ++completed;
    ASSERT_EQ(128 + SIGKILL, Reap(saver));
    saves += completed;

    if (IntegrityCheck(path_) != "ok") ++damaged;
    auto store = OpenStore(path_);
    ASSERT_NE(nullptr, store) << "after kill " << kill;
    for (int i = 0; i < 3; ++i) {
      // Save number k of this child wrote names[k % 3] at version start + k / 3.
      long const lastDone = completed > i ? start + (completed - 1 - i) / 3 : stored[i];
      bool const inProgress = completed % 3 == i;
      long const next = start + completed / 3;
      FakeSelectionTree tree;
      QSession session(store.get(), &tree);
      long found = 0;
      if (session.Load(names[i], nullptr) == 1) found = VersionOf(session, tree);
      if (found != lastDone && !(inProgress && found == next)) {
        ++torn;
        ADD_FAILURE() << names[i] << " holds " << found << " after kill " << kill << "; expected "
                      << lastDone << (inProgress ? " or the next" : "");
      }
      if (inProgress && found == next) ++interrupted;
      stored[i] = found;
    }
  }
  std::printf(
      "crashes: %d kills over %ld completed saves, %d caught between save and report,"
      " %d damaged files, %d torn sessions\n",
      kKills, saves, interrupted, damaged, torn);
  EXPECT_EQ(0, damaged);
  EXPECT_EQ(0, torn);
}

// ---- A full disk -------------------------------------------------------------------

TEST_F(SqliteProcesses, AFullDiskFailsTheSessionSaveAndKeepsTheStoredOne) {
  {
    auto store = OpenStore(path_);
    ASSERT_NE(nullptr, store);
    FakeSelectionTree tree;
    QSession session(store.get(), &tree);
    session.ChangeName("Weekly");
    Stamp(session, tree, 1);
    ASSERT_EQ(1, session.Save(1));
  }
  QSqliteOptions full;
  full.maxPageCount = 16;  // what the profile holds now, and a little more
  auto store = OpenStore(path_, full);
  ASSERT_NE(nullptr, store);
  FakeSelectionTree tree;
  QSession session(store.get(), &tree);
  ASSERT_EQ(1, session.Load("Weekly", nullptr));
  Stamp(session, tree, 2);
  tree.selections["Weekly"].push_back(std::string(200000, 's'));
  EXPECT_EQ(0, session.Save(1));
  EXPECT_EQ(1, session.modifiedFlag);  // the changes are still only in memory

  store.reset();
  store = OpenStore(path_);
  ASSERT_NE(nullptr, store);
  FakeSelectionTree fresh;
  QSession reread(store.get(), &fresh);
  ASSERT_EQ(1, reread.Load("Weekly", nullptr));
  EXPECT_EQ(1, VersionOf(reread, fresh));
  EXPECT_EQ("ok", IntegrityCheck(path_));
}

// A file beyond the process's size limit, with SIGXFSZ ignored (as the
// command does): the write fails as a full disk does, and what was stored
// before is kept.
TEST_F(SqliteProcesses, AFileSizeLimitIsAFullDisk) {
  {
    auto store = OpenStore(path_);
    ASSERT_NE(nullptr, store);
    unsigned long const ctx = NewContext(*store);
    ASSERT_EQ(kProfileOk, store->PutString("S", "k", "kept", ctx));
  }
  Child child = Spawn([&](int, int out) {
    signal(SIGXFSZ, SIG_IGN);
    struct stat info {};
    stat(path_.c_str(), &info);
    rlimit limit{static_cast<rlim_t>(info.st_size + 65536), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    auto store = QSqliteProfile::Open(path_, QSqliteOptions(), &error);
    if (store == nullptr) return 3;
    unsigned long ctx = 0;
    store->GetContext(&ctx);
    unsigned long status = kProfileOk;
    for (int i = 0; i < 64 && status == kProfileOk; ++i)
      status = store->PutString("S", "big" + std::to_string(i), std::string(100000, 'x'), ctx);
    unsigned long const flushed = store->Flush();
    WriteLine(out, std::to_string(status) + " " + std::to_string(flushed));
    return 0;
  });
  std::string line;
  EXPECT_TRUE(ReadLine(child.fromChild, &line));
  EXPECT_EQ(0, Reap(child));
  EXPECT_EQ(std::to_string(kProfileFull) + " " + std::to_string(kProfileRolledBack), line);
  auto store = OpenStore(path_);
  ASSERT_NE(nullptr, store);
  unsigned long const ctx = NewContext(*store);
  QString value;
  EXPECT_EQ(kProfileOk, store->GetString("S", "k", &value, ctx));
  EXPECT_EQ("kept", value.Str());
  EXPECT_EQ(kProfileNotFound, store->GetString("S", "big0", &value, ctx));
  EXPECT_EQ("ok", IntegrityCheck(path_));
}

// ---- First use ---------------------------------------------------------------------

// Many processes make the same profile at once: each one opens it and
// saves, or is told that the file is busy; none is told the file is not a
// profile.
TEST_F(SqliteProcesses, ManyProcessesMakeOneProfileAtOnce) {
  constexpr int kRounds = 20;
  constexpr int kProcesses = 16;
  int busy = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string const path = dir_.File("first" + std::to_string(round) + ".db");
    std::vector<Child> children;
    for (int p = 0; p < kProcesses; ++p) {
      children.push_back(Spawn([&path, p](int in, int out) {
        std::string go;
        ReadLine(in, &go);  // all start together
        std::string error;
        unsigned long status = kProfileOk;
        auto store = QSqliteProfile::Open(path, QSqliteOptions(), &error, &status);
        if (store != nullptr) {
          unsigned long ctx = 0;
          store->GetContext(&ctx);
          status = store->PutString("Session\t" + std::to_string(p), "k", "v", ctx);
          if (status == kProfileOk) status = store->Flush();
        }
        WriteLine(out, std::to_string(status) + " " + error);
        return 0;
      }));
    }
    for (Child& child : children) WriteLine(child.toChild, "go");
    for (Child& child : children) {
      std::string line;
      EXPECT_TRUE(ReadLine(child.fromChild, &line));
      EXPECT_EQ(0, Reap(child));
      if (line.rfind(std::to_string(kProfileBusy) + " ", 0) == 0) {
        ++busy;
        continue;
      }
      EXPECT_EQ("0 ", line) << "round " << round;
    }
  }
  RecordProperty("busy", busy);
}
