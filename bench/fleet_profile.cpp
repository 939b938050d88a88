// fleet_profile: the server, the profiles and the journal counts of the
// fleet rows of scripts/bench, which starts the `kjobs agent` processes
// itself and times them.
//
//   fleet_profile serve <max connections>
//       Starts a throw-away PostgreSQL server below $TMPDIR (the script
//       gives its scratch) that takes that many connections and, where the
//       server has it, counts every statement (pg_stat_statements). Prints
//       "postmaster PID", then answers one line of its input at a time:
//         database        a new empty database: its postgresql:// URI
//         stats           "statements S transactions T": the statements
//                         counted so far (-1 without pg_stat_statements) and
//                         the commits and rollbacks of every database
//         rtt ROUNDS      "rtt MEDIAN_MS MAX_MS": a NOTIFY sent on one
//                         connection until another, listening, has it, on a
//                         channel of its own (no agent hears it)
//         idle N URI      opens N connections to URI, every second one
//                         listening on the profile's channel, as N / 2
//                         agents hold them, and leaves them doing nothing;
//                         "idle N"
//         close           closes them; "closed"
//       and stops the server, removing its folder, when its input ends.
//   fleet_profile fill <URI> <events> <first> <window> <agents>
//       Writes a schedule of events that name the session "Bench" through
//       the library (one whole save), and their pins. With a window of 0
//       every event fires once in 2099. Else event i fires at first + i *
//       window / events (UTC seconds), every third a second time half the
//       window later (wrapped into it); event i % 10 == 1 is pinned to pool
//       a, == 2 to pool b, i % 50 == 3 to pool c, whose firings come in
//       bursts on the tenth seconds of the window, i % 25 == 4 to the agent
//       fleet-(i % agents). Prints each firing: "EVENT INSTANT PIN" ("-" for
//       none).
//   fleet_profile journal <URI>
//       Prints every journal entry: "EVENT SCHEDULED STATE STARTED ENDED
//       ATTEMPT MACHINE", read as the agents wrote them (nothing marked).
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/event_placement.h"
#include "agent/journal.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "stores/pg_profile.h"
#include "stores/pg_schedule_listener.h"
#include "tests/stores/pg_test_server.h"

namespace {

[[noreturn]] void Fail(std::string const& what) {
  std::fprintf(stderr, "fleet_profile: %s\n", what.c_str());
  std::exit(2);
}

long Count(char const* text) {
  char* end = nullptr;
  long const n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0) Fail(std::string("not a count: ") + text);
  return n;
}

using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

Connection Connect(std::string const& conninfo) {
  Connection conn(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    Fail("cannot connect: " + std::string(PQerrorMessage(conn.get())));
  }
  return conn;
}

// The first column of the first row of sql; fails the program on an error.
std::string Value(PGconn* conn, std::string const& sql) {
  std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQexec(conn, sql.c_str()), PQclear);
  ExecStatusType const state = PQresultStatus(res.get());
  if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) {
    Fail(sql + ": " + PQerrorMessage(conn));
  }
  return PQntuples(res.get()) > 0 ? PQgetvalue(res.get(), 0, 0) : "";
}

double NowMs() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Median and largest milliseconds of rounds NOTIFYs from sender until
// listener has each.
std::pair<double, double> RoundTrips(PGconn* listener, PGconn* sender, long rounds) {
  Value(listener, "LISTEN kjobs_bench_rtt");
  std::vector<double> took;
  for (long i = 0; i < rounds; ++i) {
    double const sent = NowMs();
    Value(sender, "NOTIFY kjobs_bench_rtt");
    bool heard = false;
    while (!heard) {
      pollfd wait{PQsocket(listener), POLLIN, 0};
      if (::poll(&wait, 1, 10000) <= 0) Fail("a notice did not come within 10 s");
      if (PQconsumeInput(listener) == 0) Fail(PQerrorMessage(listener));
      while (PGnotify* notice = PQnotifies(listener)) {
        heard = true;
        PQfreemem(notice);
      }
    }
    took.push_back(NowMs() - sent);
  }
  Value(listener, "UNLISTEN kjobs_bench_rtt");
  std::sort(took.begin(), took.end());
  return {took[took.size() / 2], took.back()};
}

int Serve(long maxConnections) {
  std::string const bindir = PgTestServer::FindBinaries();
  if (bindir.empty()) Fail("no PostgreSQL server binaries found");
  // Debian's server package carries the statement counter; it must be loaded
  // at the server's start.
  bool const counted = ::access((bindir + "/../lib/pg_stat_statements.so").c_str(), R_OK) == 0;
  PgTestServer server;
  server.AddSettings({"max_connections=" + std::to_string(maxConnections)});
  if (counted) {
    server.AddSettings(
        {"shared_preload_libraries=pg_stat_statements", "pg_stat_statements.track=all"});
  }
  std::string why;
  if (!server.Start(bindir, &why)) Fail("the server did not start: " + why);
  Connection admin = Connect(server.ConnInfo("postgres"));
  if (counted) Value(admin.get(), "CREATE EXTENSION pg_stat_statements");
  Connection listener = Connect(server.ConnInfo("postgres"));
  Connection sender = Connect(server.ConnInfo("postgres"));
  std::vector<Connection> idle;
  std::cout << "postmaster " << server.pid() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "database") {
      std::string const conninfo = server.NewDatabase(&why);
      if (conninfo.empty()) Fail("no database: " + why);
      std::cout << PgUriOf(conninfo) << std::endl;
    } else if (command == "stats") {
      std::string const statements =
          counted ? Value(admin.get(), "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements")
                  : "-1";
      std::string const transactions =
          Value(admin.get(), "SELECT sum(xact_commit + xact_rollback) FROM pg_stat_database");
      std::cout << "statements " << statements << " transactions " << transactions << std::endl;
    } else if (command == "rtt") {
      long rounds = 0;
      words >> rounds;
      auto const [median, most] = RoundTrips(listener.get(), sender.get(), std::max(rounds, 1L));
      std::cout << "rtt " << median << " " << most << std::endl;
    } else if (command == "idle") {
      long n = 0;
      std::string uri;
      words >> n >> uri;
      for (long i = 0; i < n; ++i) {
        idle.push_back(Connect(uri));
        if (i % 2 == 1) {
          Value(idle.back().get(), std::string("LISTEN ") + kjobs::kScheduleChannel);
        }
      }
      std::cout << "idle " << idle.size() << std::endl;
    } else if (command == "close") {
      idle.clear();
      std::cout << "closed" << std::endl;
    } else if (!command.empty()) {
      Fail("no such command: " + command);
    }
  }
  idle.clear();
  listener.reset();
  sender.reset();
  admin.reset();
  server.Stop();
  return 0;
}

std::unique_ptr<QPgProfile> OpenPg(std::string const& uri) {
  std::string error;
  std::unique_ptr<QPgProfile> store = QPgProfile::Open(uri, &error);
  if (store == nullptr) Fail("cannot open the PostgreSQL profile: " + error);
  return store;
}

// "ONCE HH:MM:SS YYYY-MM-DD" of a UTC instant.
std::string OnceAt(long at) {
  time_t const t = static_cast<time_t>(at);
  struct tm civil = {};
  gmtime_r(&t, &civil);
  char rule[64];
  std::snprintf(rule, sizeof rule, "ONCE %02d:%02d:%02d %04d-%02d-%02d", civil.tm_hour,
                civil.tm_min, civil.tm_sec, civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday);
  return rule;
}

int Fill(std::string const& uri, long events, long first, long window, long agents) {
  std::unique_ptr<QPgProfile> store = OpenPg(uri);
  QScheduleEditor editor;
  if (editor.Load(store.get()) != 1) Fail("the schedule was not loaded");
  struct Firing {
    unsigned long event;
    long at;
    std::string pin;
  };
  std::vector<Firing> firings;
  std::vector<std::pair<unsigned long, std::string>> pins;
  for (long i = 0; i < events; ++i) {
    std::string pin;
    std::vector<long> at;
    if (window == 0) {
      char rule[64];
      std::snprintf(rule, sizeof rule, "2099-%02ld-%02ld %02ld:%02ld:00", i % 12 + 1, i % 28 + 1,
                    i % 24, i % 60);
      struct tm civil = {};
      strptime(rule, "%Y-%m-%d %H:%M:%S", &civil);
      at.push_back(static_cast<long>(timegm(&civil)));
    } else {
      if (i % 10 == 1) pin = "pool:a";
      if (i % 10 == 2) pin = "pool:b";
      if (i % 50 == 3) pin = "pool:c";
      if (i % 25 == 4) pin = "fleet-" + std::to_string(i % std::max(agents, 1L));
      long offset = i * window / events;
      if (pin == "pool:c") offset -= offset % 10;  // bursts beyond the cap
      at.push_back(first + offset);
      if (i % 3 == 0) at.push_back(first + (offset + window / 2) % window);
    }
    QScheduledEventInfo info;
    void* handle = nullptr;
    editor.CreateEvent(&handle, info);
    for (long const moment : at) {
      QEventTrigger trigger;
      trigger.Set(OnceAt(moment).c_str());
      editor.CreateTrigger(handle, &trigger);
    }
    QSessionRelationship relationship;
    relationship.Set("Bench");
    editor.CreateRelationship(handle, &relationship);
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    for (long const moment : at) firings.push_back({number, moment, pin});
    if (!pin.empty()) pins.push_back({number, pin});
  }
  if (kjobs::SaveCountedSchedule(&editor) != 1) Fail("the schedule was not saved");
  for (auto const& [number, pin] : pins) {
    kjobs::EventPlacement placement;
    placement.on = pin;
    if (kjobs::WritePlacement(store.get(), number, placement) != kProfileOk) {
      Fail("a pin was not written");
    }
  }
  if (store->Flush() != kProfileOk) Fail("the pins were not committed");
  for (Firing const& firing : firings) {
    std::printf("%lu %ld %s\n", firing.event, firing.at,
                firing.pin.empty() ? "-" : firing.pin.c_str());
  }
  return 0;
}

int PrintJournal(std::string const& uri) {
  std::unique_ptr<QPgProfile> store = OpenPg(uri);
  kjobs::Journal::Options options;
  options.markInterrupted = false;
  options.renewInBackground = false;
  kjobs::Journal journal(store.get(), options);
  std::vector<unsigned long> numbers;
  if (journal.Events(&numbers) != kProfileOk) Fail("the journal was not read");
  for (unsigned long const number : numbers) {
    kjobs::EventJournal read;
    std::vector<kjobs::RunEntry> entries;
    if (journal.Read(number, &read, &entries) != kProfileOk) {
      Fail("the journal of event " + std::to_string(number) + " was not read");
    }
    for (kjobs::RunEntry const& entry : entries) {
      std::printf("%lu %lld %s %lld %lld %ld %s\n", entry.event,
                  static_cast<long long>(entry.record.scheduled),
                  kjobs::RunStateName(entry.record.state), static_cast<long long>(entry.started),
                  static_cast<long long>(entry.ended), static_cast<long>(entry.record.attempt),
                  entry.machine.empty() ? "-" : entry.machine.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return Serve(Count(argv[2]));
  if (mode == "fill" && argc == 7) {
    return Fill(argv[2], Count(argv[3]), Count(argv[4]), Count(argv[5]), Count(argv[6]));
  }
  if (mode == "journal" && argc == 3) return PrintJournal(argv[2]);
  std::fprintf(stderr,
               "usage: fleet_profile serve <max connections>\n"
               "       fleet_profile fill <URI> <events> <first> <window> <agents>\n"
               "       fleet_profile journal <URI>\n");
  return 2;
}
