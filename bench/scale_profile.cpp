// scale_profile: the profiles and baselines of the scale rows of
// scripts/bench, which times the kjobs command on them.
//
//   scale_profile fill <profile> <events> <sessions>
//       Writes sessions with their four option sets and a schedule of events
//       (two triggers and one relationship each) into an empty profile: a
//       SQLite file or a postgresql:// URI, opened as the command opens it.
//       A commit every thousand sessions, which only makes the filling
//       quicker (a PostgreSQL server keeps the lock of every section saved
//       until the commit, and its lock table holds a few thousand).
//   scale_profile load <profile>
//       Opens the profile and loads the schedule, nothing else: the baseline
//       of `kjobs agenda`, timed by the script as a process of its own.
//   scale_profile schedule <profile>
//       Opens the profile, then prints the milliseconds of one schedule load
//       and of one save of the loaded schedule over the stored one, on one
//       line: the schedule rows of both stores, compared in one run.
//   scale_profile rawsave <events> <scratch file>
//       Prints the milliseconds that plain prepared statements take to write
//       the rows a whole-schedule save of that many events writes (see
//       RawPlan in bench_support.h), one transaction, committed as durably
//       as the command commits: the baseline of `kjobs event add`.
//   scale_profile rawprepare <events> <scratch file>
//       Writes the rows of a whole-schedule save of that many events with
//       plain prepared statements into a new raw database.
//   scale_profile rawedit <edit> <number> <scratch file>
//       Opens that raw database and writes, with plain prepared statements in
//       one transaction committed durably, the rows of the event itself that
//       one edit of the command writes there (add, set, disable, enable,
//       trigger-add or trigger-remove of event 1; add or remove of event
//       number): the one-row floor of the edit rows, timed by the script as a
//       process of its own, as the command is; prints the milliseconds of
//       the transaction alone. kjobs' own change records are left out.
//   scale_profile rawread <profile>
//       Reads every row of the profile's sections, keys and list values with
//       plain statements in one read transaction (on a postgresql:// URI,
//       three plain queries in one repeatable-read transaction): the floor
//       of `kjobs dump`.
//   scale_profile pgserve <count>
//       Starts a throw-away PostgreSQL server, prints one postgresql:// URI
//       per new database, one a line, and stops the server when its input
//       ends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <libpq-fe.h>
#include <iostream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/schedule_fill.h"
#include "bench/session_fill.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "stores/forwarding_profile.h"
#include "stores/memory_profile.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/pg_test_server.h"

namespace kjobs_bench {
namespace {

[[noreturn]] void Fail(std::string const& what) {
  std::fprintf(stderr, "scale_profile: %s\n", what.c_str());
  std::exit(2);
}

std::unique_ptr<QProfile> OpenProfile(std::string const& name) {
  std::string error;
  if (QPgProfile::IsConnectionUri(name)) {
    std::unique_ptr<QProfile> store = QPgProfile::Open(name, &error);
    if (store == nullptr) Fail("cannot open the PostgreSQL profile: " + error);
    return store;
  }
  std::unique_ptr<QProfile> store = QSqliteProfile::Open(name, QSqliteOptions(), &error);
  if (store == nullptr) Fail("cannot open " + name + ": " + error);
  return store;
}

// Passes every call on, except that the commits of the sessions' saves wait
// for the next of Commit.
class OneCommit : public kjobs::ForwardingProfile {
 public:
  using ForwardingProfile::ForwardingProfile;
  unsigned long Commit() { return ForwardingProfile::Flush(); }
  unsigned long Flush() override { return kProfileOk; }
};

long Count(char const* text) {
  char* end = nullptr;
  long const n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0) Fail(std::string("not a count: ") + text);
  return n;
}

int Fill(std::string const& name, long events, long sessions) {
  std::unique_ptr<QProfile> store = OpenProfile(name);
  OneCommit profile(store.get());
  static SessionType const kTypes[] = {kBackupSession, kRestoreSession, kCompareSession};
  for (long n = 0; n < sessions; ++n) {
    // The relationships of the events name the first thousand.
    BenchSession session(&profile, kTypes[n % 3], SessionName("Sales share", n), n);
    if (session.session.Save(1) != 1) Fail("a session was not saved");
    if (n % 1000 == 999 && profile.Commit() != kProfileOk) Fail("the sessions were not committed");
  }
  QScheduleEditor editor;
  editor.Load(&profile);  // an empty schedule that takes the store
  FillSchedule(editor, events, true);
  if (kjobs::SaveCountedSchedule(&editor) != 1) Fail("the schedule was not saved");
  unsigned long const committed = profile.Commit();
  if (committed != kProfileOk)
    Fail(std::string("the profile was not committed: ") + StatusText(committed));
  return 0;
}

int Load(std::string const& name) {
  std::unique_ptr<QProfile> store = OpenProfile(name);
  QScheduleEditor editor;
  if (editor.Load(store.get()) != 1) Fail("the schedule was not loaded");
  std::printf("%ld events\n", CountEvents(editor));
  return 0;
}

int TimeSchedule(std::string const& name) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<QProfile> store = OpenProfile(name);
  QScheduleEditor editor;
  auto const started = Clock::now();
  if (editor.Load(store.get()) != 1) Fail("the schedule was not loaded");
  auto const loaded = Clock::now();
  if (editor.Save() != 1) Fail("the schedule was not saved");
  auto const saved = Clock::now();
  std::chrono::duration<double, std::milli> const load = loaded - started;
  std::chrono::duration<double, std::milli> const save = saved - loaded;
  std::printf("%.3f %.3f %ld\n", load.count(), save.count(), CountEvents(editor));
  return 0;
}

int RawSave(long events, std::string const& path) {
  QMemoryProfile memory;
  RecordingProfile recorder(&memory);
  QScheduleEditor traced;
  traced.Load(&recorder);
  FillSchedule(traced, events, true);
  traced.Save();
  recorder.Clear();
  traced.Save();  // a save over a stored schedule, as every later one is
  RawPlan plan(recorder.Calls());
  RawDb db(path, true);
  plan.Run(db);  // the schedule that the timed save replaces
  auto const started = std::chrono::steady_clock::now();
  plan.Run(db);
  std::chrono::duration<double, std::milli> const took = std::chrono::steady_clock::now() - started;
  std::printf("%.3f\n", took.count());
  return 0;
}

// The calls of one edit that write the event's own rows ("Schedule" and
// below), as raw statements.
RawPlan EventRows(std::vector<Call> const& calls) {
  std::vector<Call> rows;
  for (Call const& call : calls) {
    bool const write = call.kind == Call::kPut || call.kind == Call::kDeleteKey ||
                       call.kind == Call::kDeleteSection || call.kind == Call::kPutFirstValue ||
                       call.kind == Call::kPutNextValue;
    if (write && call.section.rfind("Schedule", 0) == 0) rows.push_back(call);
  }
  return RawPlan(rows);
}

int RawPrepare(long events, std::string const& path) {
  QMemoryProfile memory;
  RecordingProfile recorder(&memory);
  QScheduleEditor editor;
  editor.Load(&recorder);
  FillSchedule(editor, events, true);
  recorder.Clear();
  if (kjobs::SaveCountedSchedule(&editor) != 1) Fail("the schedule was not saved");
  RawDb db(path, true);
  RawPlan(recorder.Calls()).Run(db);
  return 0;
}

int RawEdit(std::string const& kind, long number, std::string const& path) {
  // The edit made on a memory store of one event (and event number for a
  // removal), recorded: its rows are those it writes in any schedule.
  QMemoryProfile memory;
  RecordingProfile recorder(&memory);
  QDateTime now;
  now.SetToSystemCurrent();
  kjobs::StoredEvent event;
  QSessionRelationship relationship;
  relationship.Set("Sales share 00000");
  event.relationships.push_back(relationship);
  QEventTrigger daily;
  daily.Set("DAILY 10:00");
  event.triggers.push_back(daily);
  event.info.description = "One more";
  if (kjobs::AddStoredEvent(&memory, &event) != kProfileOk) Fail("no event added");
  unsigned long context = 0;
  memory.GetContext(&context);
  memory.PutLong("kjobs\tSchedule", "Next Event", number, 10, context);
  kjobs::StoredEvent before;
  if (kjobs::ReadStoredEvent(&memory, 1, now, &before) != kProfileOk) Fail("no event 1");
  kjobs::StoredEvent after = before;
  QEventTrigger extra;
  extra.Set("DAILY 11:00");
  recorder.Clear();
  unsigned long status = kProfileOk;
  if (kind == "add") {
    status = kjobs::AddStoredEvent(&recorder, &after);
  } else if (kind == "remove") {
    status = kjobs::AddStoredEvent(&memory, &after);
    recorder.Clear();
    if (status == kProfileOk) status = kjobs::RemoveStoredEvent(&recorder, after.number);
  } else {
    if (kind == "set") {
      after.info.description = ("raw " + std::to_string(getpid())).c_str();  // never the same
    } else if (kind == "disable" || kind == "enable") {
      before.info.activeFlag = kind == "disable" ? 1 : 0;
      after.info.activeFlag = kind == "disable" ? 0 : 1;
    } else if (kind == "trigger-add") {
      after.triggers.push_back(extra);
    } else if (kind == "trigger-remove") {
      before.triggers.push_back(extra);
    } else {
      Fail("no such edit: " + kind);
    }
    status = kjobs::WriteStoredEvent(&recorder, before, after);
  }
  if (status != kProfileOk) Fail("the edit failed on the memory store");
  RawPlan const plan = EventRows(recorder.Calls());
  RawDb db(path, true, RawDb::Existing());
  auto const started = std::chrono::steady_clock::now();
  plan.Run(db);
  std::chrono::duration<double, std::milli> const took = std::chrono::steady_clock::now() - started;
  std::printf("%.3f\n", took.count());
  return 0;
}

int RawReadPg(std::string const& uri) {
  PGconn* conn = PQconnectdb(uri.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail("cannot connect: " + std::string(PQerrorMessage(conn)));
  std::size_t checksum = 0;
  for (char const* sql : {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                          "SELECT id, parent, name, seq FROM kjobs.section",
                          "SELECT section, name, value FROM kjobs.entry",
                          "SELECT section, id, value FROM kjobs.list_value", "COMMIT"}) {
    PGresult* r = PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    ExecStatusType const state = PQresultStatus(r);
    if (state != PGRES_TUPLES_OK && state != PGRES_COMMAND_OK) Fail("not a profile");
    for (int row = 0; row < PQntuples(r); ++row) {
      for (int c = 0; c < PQnfields(r); ++c) {
        checksum += static_cast<std::size_t>(PQgetlength(r, row, c));
      }
    }
    PQclear(r);
  }
  PQfinish(conn);
  std::printf("%zu bytes\n", checksum);
  return 0;
}

int RawRead(std::string const& path) {
  if (QPgProfile::IsConnectionUri(path)) return RawReadPg(path);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail("cannot open " + path);
  }
  std::size_t checksum = 0;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (char const* sql : {"SELECT id, parent, name, seq FROM sections",
                          "SELECT section, name, value FROM keys",
                          "SELECT section, pos, value FROM list_values"}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail("not a profile");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        checksum += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("%zu bytes\n", checksum);
  return 0;
}

// "host=/tmp/x port=5432 dbname=d user=u" as postgresql://u@/d?host=/tmp/x
std::string UriOf(std::string const& conninfo) {
  auto field = [&conninfo](std::string const& key) {
    std::size_t const at = conninfo.find(key + "=");
    if (at == std::string::npos) Fail("no " + key + " in the connection string");
    std::size_t const from = at + key.size() + 1;
    return conninfo.substr(from, conninfo.find(' ', from) - from);
  };
  return "postgresql://" + field("user") + "@/" + field("dbname") + "?host=" + field("host") +
         "&port=" + field("port");
}

int PgServe(long count) {
  std::string const bindir = PgTestServer::FindBinaries();
  if (bindir.empty()) Fail("no PostgreSQL server binaries found");
  PgTestServer server;
  std::string why;
  if (!server.Start(bindir, &why)) Fail("the server did not start: " + why);
  for (long i = 0; i < count; ++i) {
    std::string const conninfo = server.NewDatabase(&why);
    if (conninfo.empty()) Fail("no database: " + why);
    std::cout << UriOf(conninfo) << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Stop();
  return 0;
}

}  // namespace
}  // namespace kjobs_bench

int main(int argc, char** argv) {
  using namespace kjobs_bench;
  std::string const mode = argc > 1 ? argv[1] : "";
  if (mode == "fill" && argc == 5) return Fill(argv[2], Count(argv[3]), Count(argv[4]));
  if (mode == "load" && argc == 3) return Load(argv[2]);
  if (mode == "schedule" && argc == 3) return TimeSchedule(argv[2]);
  if (mode == "rawsave" && argc == 4) return RawSave(Count(argv[2]), argv[3]);
  if (mode == "rawprepare" && argc == 4) return RawPrepare(Count(argv[2]), argv[3]);
  if (mode == "rawedit" && argc == 5) return RawEdit(argv[2], Count(argv[3]), argv[4]);
  if (mode == "rawread" && argc == 3) return RawRead(argv[2]);
  if (mode == "pgserve" && argc == 3) return PgServe(Count(argv[2]));
  std::fprintf(stderr,
               "usage: scale_profile fill <profile> <events> <sessions>\n"
               "       scale_profile load <profile>\n"
               "       scale_profile schedule <profile>\n"
               "       scale_profile rawsave <events> <scratch file>\n"
               "       scale_profile rawprepare <events> <scratch file>\n"
               "       scale_profile rawedit <edit> <number> <scratch file>\n"
               "       scale_profile rawread <profile>\n"
               "       scale_profile pgserve <count>\n");
  return 2;
}
