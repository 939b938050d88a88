// The stores of the application layer's tests and the fixture's helpers.
#include "tests/app/app_stores.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/event_edits.h"
#include "app/schedule_view.h"
#include "app/session_bundle.h"
#include "app/session_edits.h"
#include "schedule/schedule_editor.h"
#include "stores/memory_profile.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/pg_test_server.h"

namespace kjobs {

// Each test runs once per entry of AllStores, against a new store that SetUp makes through the
// entry's function and TearDown drops. The helpers then fill and read that store through the
// application layer's own calls, so a test's data takes the same path over memory, SQLite and
// PostgreSQL.
void PrintTo(AppStore const& store, std::ostream* os) {
  *os << store.name;
}

// Asks PgUnavailable before PgServer, so a known reason is reported without requesting a server.
std::string NewPgDatabase(std::string* why) {
  if (!PgUnavailable().empty()) {
    *why = PgUnavailable();
    return "";
  }
  PgTestServer* server = PgServer();
  if (server == nullptr) {
    *why = "no PostgreSQL server: " + PgStartFailure();
    return "";
  }
  return server->NewDatabase(why);
}

std::vector<AppStore> AllStores() {
  return {
      {"Memory", [](std::string const&) { return std::unique_ptr<QProfile>(new QMemoryProfile); }},
      {"Sqlite",
       [](std::string const& scratch) {
         return std::unique_ptr<QProfile>(OpenStore(scratch + "/profile.db").release());
       }},
      {"Pg",
       [](std::string const&) -> std::unique_ptr<QProfile> {
         std::string why;
         std::string const conninfo = NewPgDatabase(&why);
         // The null store fails the assertion in SetUp; only a reason from PgUnavailable skips the
         // test.
         if (conninfo.empty()) return nullptr;
         return QPgProfile::Open(conninfo, &why);
       }},
  };
}

void AppStoreTest::SetUp() {
  // The skip returns from this function alone, with store_ still null: a derived SetUp must check
  // IsSkipped before using the store.
  if (GetParam().name == "Pg" && !PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
  scratch_ = std::make_unique<ScratchDir>();
  keyFile_ = scratch_->File("password.key");
  setenv("KJOBS_KEY_FILE", keyFile_.c_str(), 1);
  store_ = GetParam().make(scratch_->path());
  ASSERT_NE(store_, nullptr);
}

void AppStoreTest::TearDown() {
  // The SQLite store's file lies in the scratch folder, so the store goes first.
  store_.reset();
  scratch_.reset();
  unsetenv("KJOBS_KEY_FILE");
}

void AppStoreTest::MakeSession(std::string const& name) {
  AppStatus const made = CreateSession(store(), name, kBackupSession, [&](SessionBundle* bundle) {
    bundle->tree.Add(name, "/srv/" + name);
    return AppOk();
  });
  // A failure here leaves only this helper; the calling test runs on.
  ASSERT_TRUE(made.ok()) << name;
}

unsigned long AppStoreTest::MakeEvent(std::vector<std::string> const& sessions,
                                      std::vector<std::string> const& rules) {
  NewEvent event;
  event.sessions = sessions;
  for (std::string const& rule : rules) {
    QEventTrigger trigger;
    trigger.Set(rule.c_str());
    event.triggers.push_back(trigger);
  }
  EventEditResult result;
  // ASSERT_TRUE returns no value, so it cannot be used in a function with a result.
  EXPECT_TRUE(AddEvent(store(), event, &result).ok());
  return result.number;
}

std::vector<std::pair<unsigned long, std::vector<std::string>>> AppStoreTest::EventSessions() {
  StoreTransaction through(store());
  QScheduleEditor editor;
  EXPECT_TRUE(LoadSchedule(&through, &editor).ok());
  std::vector<std::pair<unsigned long, std::vector<std::string>>> named;
  for (EventView const& event : ReadSchedule(&editor)) {
    named.emplace_back(event.number, event.SessionNames());
  }
  return named;
}

bool AppStoreTest::Stored(std::string const& name) {
  // Any status other than ok gives false, whatever its reason.
  return CheckSessionStored(store(), name).ok();
}

}  // namespace kjobs
