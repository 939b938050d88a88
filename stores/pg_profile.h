// QPgProfile: a profile kept in a PostgreSQL database, so that many machines
// share one set of sessions and one schedule. Each machine's agent and each
// console opens its own store on the same database.
//
// The store keeps the same tree of sections as the SQLite store, in a schema
// of its own, "kjobs", which Open creates when it is missing. Names and
// values are kept as bytes, exactly as written; section and key names are
// compared ASCII-case-insensitively and keep the case they were first written
// with.
//
// Writes since the last Flush form one transaction on the server. Flush
// commits it; when any write of it failed, the whole transaction is rolled
// back and Flush (and every later write before it) says kProfileRolledBack.
// Writes into sections under a lock this store holds are sent with the next
// statement (at the latest with the Flush's COMMIT, in one round trip); a
// failure of the server met by such a write is the status of the call that
// sends it.
// When the connection is lost during the commit, Flush reconnects and learns
// from the server whether the transaction landed (kProfileOk) or not
// (kProfileConnectionLost); kProfileOutcomeUnknown only when the server
// cannot be reached again.
//
// A load is seen as of one commit: SectionExists, GetFirstSection and
// GetFirstListValue read their section and all below it at once, and the
// reads inside it that follow, until any other call, are answered from that.
//
// Section locks hold across machines: each lock is a session-level advisory
// lock of the server, taken without waiting, and the server releases it when
// the connection of its holder ends. A lost connection is reported as
// kProfileConnectionLost by the call that meets it; the next call reconnects.
//
// One store object may be called from several threads: its calls are
// serialised inside. Do not use an object in a child process after fork():
// open another there.
#ifndef KJOBS_STORES_PG_PROFILE_H_
#define KJOBS_STORES_PG_PROFILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"
#include "stores/pg_schedule_listener.h"
#include "stores/scanned_section.h"

// The layout version that this build writes and reads. A database whose
// schema "kjobs" records a higher version is refused by Open.
constexpr int kPgProfileSchemaVersion = 1;

// Every QProfile call passes on to the store proper, which lives in a module
// of its own (libkjobs_pg.so, beside libkjobs) that Open loads: only a host
// that opens a PostgreSQL profile loads the PostgreSQL client library.
class KJOBS_EXPORT QPgProfile : public kjobs::ForwardingProfile {
 public:
  // Connects with a libpq connection string, either key=value pairs
  // ("host=db1 dbname=kjobs user=agent") or a URI ("postgresql://agent@db1/
  // kjobs"), creates the schema "kjobs" in one transaction when it is
  // missing, and returns the store. On failure returns null and, when error
  // is not null, sets *error to a readable reason on one line (the
  // connection string is malformed, the server cannot be reached, the server
  // refused the login, the profile was written by a newer kjobs, the store's
  // module cannot be loaded, ...). The error never repeats a password of the
  // connection string.
  static std::unique_ptr<QPgProfile> Open(std::string const& conninfo, std::string* error);

  // Whether text names a PostgreSQL profile: a "postgresql://" or
  // "postgres://" URI. Hosts use it to tell such a profile from a file name.
  static bool IsConnectionUri(std::string const& text);

  // Rolls back what was not flushed and closes the connection, which
  // releases every lock still held.
  ~QPgProfile() override;
  QPgProfile(QPgProfile const&) = delete;
  QPgProfile& operator=(QPgProfile const&) = delete;

  // The process id of the server backend that serves this store, 0 while it
  // is disconnected. For diagnostics: it names the connection in the
  // server's activity view.
  int ServerProcessId();

  // How many round trips to the server this store's statements have made
  // since it was opened (a pipeline of many statements counts once). For
  // diagnostics and the benchmarks.
  unsigned long long RoundTrips();

  // Who holds the server's lock of section, for a refusal to name: "server
  // process 4242 (kjobs, user agent, from 10.0.0.7)" with the holder's
  // application name, login and client address as far as the server shows
  // them to this user. Empty when no session holds it, or when it cannot be
  // told (disconnected, out of memory). Two sections may share a lock key
  // (see LockSection), so the holder may hold the other one.
  std::string LockHolder(QString const& section);

  // A listener for the notices of the schedule's changes
  // (pg_schedule_listener.h), on a connection of its own made with this
  // store's connection string; not listening until its first Listen. Null
  // when out of memory.
  std::unique_ptr<kjobs::PgScheduleListener> ListenForSchedule();

  // Reads every section of the profile with the keys and list values it
  // holds in one statement, and so as of one commit (inside the open
  // transaction, when there is one), its rows fetched a few thousand at a
  // time through a cursor, and calls visit for each section that holds
  // something, one at a time as the rows arrive: a reader of the whole
  // profile holds one section and one batch of rows at a time. Sections come depth first, the
  // children of each in creation order; keys in no set order, list values
  // in order. kProfileOk, or the store status of the failure, after which
  // the sections visited are a part of the profile only.
  unsigned long Scan(std::function<void(kjobs::ScannedSection const&)> const& visit);

 private:
  class Impl;
  explicit QPgProfile(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

#endif  // KJOBS_STORES_PG_PROFILE_H_
