// A rename of a session and of the events that name it is one commit, seen
// from other processes: a writer killed at random moments never leaves half
// a rename behind (the session under one name, events naming the other),
// and a reader reading while a writer renames back and forth never sees
// half of one. On SQLite and on PostgreSQL, each process with its own
// connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <random>

#include "app/event_edits.h"
#include "app/events_view.h"
#include "app/session_edits.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/app/app_stores.h"
#include "tests/stores/pg_test_server.h"

namespace kjobs {
namespace {

// Where a profile is, and how each process opens its own connection to it.
struct SharedStore {
  std::string name;
  // Makes a fresh profile (in scratch) and gives where it is; "" when it
  // cannot be had.
  std::function<std::string(std::string const& scratch)> make;
  std::function<std::unique_ptr<QProfile>(std::string const& where)> open;
};

void PrintTo(SharedStore const& store, std::ostream* os) {
  *os << store.name;
}

std::vector<SharedStore> SharedStores() {
  return {
      {"Sqlite", [](std::string const& scratch) { return scratch + "/profile.db"; },
       [](std::string const& where) -> std::unique_ptr<QProfile> {
         std::string error;
         unsigned long status = 0;
         return QSqliteProfile::Open(where, QSqliteOptions(), &error, &status);
       }},
      {"Pg",
       [](std::string const&) {
         std::string why;
         return NewPgDatabase(&why);
       },
       [](std::string const& where) -> std::unique_ptr<QProfile> {
         std::string why;
         return QPgProfile::Open(where, &why);
       }},
  };
}

// Which name the profile holds the session under, and whether every event
// names that one: anything else is half a rename.
struct Seen {
  bool read = false;  // false: the view refused (a schedule changing all the while)
  int stored = 0;     // how many of the two names are stored
  bool whole = false;
};

constexpr char const* kNames[] = {"Alpha", "Beta"};

class RenameAtomicTest : public ::testing::TestWithParam<SharedStore> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Pg" && !PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    scratch_ = std::make_unique<ScratchDir>();
    setenv("KJOBS_KEY_FILE", scratch_->File("password.key").c_str(), 1);
    where_ = GetParam().make(scratch_->path());
    ASSERT_FALSE(where_.empty());
    std::unique_ptr<QProfile> store = GetParam().open(where_);
    ASSERT_NE(store, nullptr);
    for (char const* name : {kNames[0], "Other"}) {
      ASSERT_TRUE(CreateSession(store.get(), name, kBackupSession, [](SessionBundle*) {
                    return AppOk();
                  }).ok());
    }
    // Three events name Alpha, one of them beside another session.
    for (std::vector<std::string> const& sessions :
         std::vector<std::vector<std::string>>{{kNames[0]}, {"Other", kNames[0]}, {kNames[0]}}) {
      NewEvent event;
      event.sessions = sessions;
      QEventTrigger trigger;
      trigger.Set("DAILY 10:00:00");
      event.triggers = {trigger};
      EventEditResult result;
      ASSERT_TRUE(AddEvent(store.get(), event, &result).ok());
    }
  }
  void TearDown() override {
    scratch_.reset();
    unsetenv("KJOBS_KEY_FILE");
  }

  // In a child: renames the session back and forth, count times (forever
  // when 0), writing a byte to done after each rename. A half rename left
  // by an earlier kill is carried on as it stands: the test counts it.
  pid_t StartRenamer(int count, int ready, int done) {
    pid_t const pid = fork();
    if (pid != 0) return pid;
    std::unique_ptr<QProfile> store = GetParam().open(where_);
    if (store == nullptr) _exit(2);
    int from = CheckSessionStored(store.get(), kNames[0]).ok() ? 0 : 1;
    if (ready >= 0 && write(ready, "r", 1) != 1) _exit(3);
    int waits = 0;  // for the locks of a killed writer, which a server lets go a moment later
    for (int i = 0; count == 0 || i < count; ++i) {
      RenameResult result;
      AppStatus const status =
          RenameSession(store.get(), kNames[from], kNames[1 - from], false, &result);
      if (status.code == AppCode::kLocked && ++waits < 5000) {
        usleep(1000);
        --i;
        continue;
      }
      if (!status.ok()) _exit(4);
      from = 1 - from;
      if (done >= 0 && write(done, "d", 1) != 1) _exit(5);
    }
    _exit(0);
  }

  // The profile as a reader sees it, through the events view.
  static Seen Look(QProfile* store) {
    Seen seen;
    std::vector<EventRow> rows;
    std::vector<std::string> stored;
    if (!ReadEvents(store, Zone(), Instant(), &rows, &stored).ok()) return seen;
    seen.read = true;
    std::vector<std::string> named;
    for (EventRow const& row : rows) {
      if (!row.missingSessions.empty()) return seen;
      for (std::string const& name : row.sessions) {
        if (name != "Other") named.push_back(name);
      }
    }
    for (char const* name : kNames) {
      seen.stored += static_cast<int>(std::count(stored.begin(), stored.end(), name));
    }
    seen.whole = named.size() == 3 && named[0] == named[1] && named[1] == named[2];
    return seen;
  }

  std::unique_ptr<ScratchDir> scratch_;
  std::string where_;
};

TEST_P(RenameAtomicTest, AWriterKilledAtRandomMomentsLeavesNoHalfRename) {
  std::mt19937 random(20270103);
  std::uniform_int_distribution<int> pause(0, 20000);  // microseconds
  constexpr int kRounds = 40;
  int halves = 0;
  long renames = 0;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t const child = StartRenamer(0, ready[1], done[1]);
    ASSERT_GT(child, 0);
    close(ready[1]);
    close(done[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the renamer did not start";
    usleep(static_cast<useconds_t>(pause(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the renamer ended on its own: " << status;
    char bytes[4096];
    for (ssize_t got; (got = read(done[0], bytes, sizeof bytes)) > 0;) renames += got;
    close(ready[0]);
    close(done[0]);

    std::unique_ptr<QProfile> store = GetParam().open(where_);
    ASSERT_NE(store, nullptr);
    Seen const seen = Look(store.get());
    if (seen.stored != 1 || !seen.whole) ++halves;
  }
  EXPECT_EQ(halves, 0) << "of " << kRounds << " kills";
  EXPECT_GT(renames, 0) << "every kill came before the first rename ended";
  std::cout << "[ figures  ] " << kRounds << " kills after " << renames
            << " renames: " << halves << " half renames\n";
}

TEST_P(RenameAtomicTest, AReaderNeverSeesHalfARename) {
  constexpr int kRenames = 200;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t const child = StartRenamer(kRenames, -1, done[1]);
  ASSERT_GT(child, 0);
  close(done[1]);
  fcntl(done[0], F_SETFL, O_NONBLOCK);
  std::unique_ptr<QProfile> store = GetParam().open(where_);
  ASSERT_NE(store, nullptr);
  long reads = 0;
  long halves = 0;
  long refused = 0;  // reads the view refused rather than give as of no one state
  long renamesSeen = 0;  // renames finished while the reader read
  int status = 0;
  constexpr long kMostReads = 200000;
  while (reads < kMostReads && waitpid(child, &status, WNOHANG) == 0) {
    Seen const seen = Look(store.get());
    ++reads;
    if (!seen.read) ++refused;
    else if (seen.stored != 1 || !seen.whole) ++halves;
    char bytes[256];
    ssize_t const got = read(done[0], bytes, sizeof bytes);
    if (got > 0) renamesSeen += got;
  }
  if (reads == kMostReads) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(done[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the renamer failed: " << status;
  EXPECT_EQ(halves, 0) << "of " << reads << " reads";
  EXPECT_GT(reads - refused, 10) << "the reader did not read while the renames ran";
  std::cout << "[ figures  ] " << reads << " reads during " << kRenames << " renames: " << halves
            << " saw half a rename, " << refused << " refused\n";
}

INSTANTIATE_TEST_SUITE_P(Stores, RenameAtomicTest, ::testing::ValuesIn(SharedStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
