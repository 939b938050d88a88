// The triggers that send the schedule's notices, and the listener's
// connection (pg_schedule_notice_internal.h).
#include "stores/pg_schedule_notice_internal.h"

#include <cstring>
#include <memory>
#include <new>

#include "stores/pg_connection_internal.h"

namespace kjobs {
namespace pg {

namespace {

// A transaction-level advisory lock (two-int4 form) beside the one that
// serialises creating the schema: adders of the trigger wait for each other.
constexpr int kNoticeLockClass = 0x6b6a6f62;  // "kjob"
constexpr int kNoticeLockObject = 2;

// The sections whose writes an agent must learn of: every section outside
// kjobs' own (the host's sessions and schedule, whoever writes them), and of
// kjobs' own the schedule's counter section (written with every kjobs write
// of the schedule) and the zone. The journal and the rest of kjobs' own rows,
// which agents write all the time, send none. Paths are bytes: TAB and each
// folded level.
#define KJOBS_PATH_KJOBS "'\\x096b6a6f6273'::bytea"              // TAB kjobs
#define KJOBS_PATH_KJOBS_BELOW "'\\x096b6a6f627309'::bytea"      // TAB kjobs TAB
#define KJOBS_PATH_COUNTER "'\\x096b6a6f6273097363686564756c65'::bytea"  // ... schedule
#define KJOBS_PATH_ZONE "'\\x096b6a6f62730974696d65207a6f6e65'::bytea"   // ... time zone

// Run in order, in the transaction that adds the notices. Statement-level
// triggers over the statement's rows (one query per statement, and the
// store writes a save's rows in a few statements), without a payload: the
// server sends a transaction's equal notices once.
char const* const kCreateScheduleNotice[] = {
    "CREATE FUNCTION kjobs.noticed(path bytea) RETURNS boolean LANGUAGE sql IMMUTABLE"
    " AS $$ SELECT NOT ($1 = " KJOBS_PATH_KJOBS " OR pg_catalog.substring($1, 1, 7) = "
    KJOBS_PATH_KJOBS_BELOW ") OR $1 = " KJOBS_PATH_COUNTER " OR $1 = " KJOBS_PATH_ZONE
    " OR pg_catalog.substring($1, 1, 17) = " KJOBS_PATH_ZONE " || '\\x09'::bytea $$",
    // Rows of entries and list values, by their section's path.
    "CREATE FUNCTION kjobs.notice_rows() RETURNS trigger LANGUAGE plpgsql"
    " SET search_path = pg_catalog AS $$ BEGIN"
    " IF EXISTS (SELECT 1 FROM changed c JOIN kjobs.section s ON s.id = c.section"
    " WHERE kjobs.noticed(s.path)) THEN PERFORM pg_catalog.pg_notify('kjobs_schedule', '');"
    " END IF; RETURN NULL; END $$",
    // Sections made, renamed or removed (a removal's entries are gone with
    // their section's row, so this tells it).
    "CREATE FUNCTION kjobs.notice_sections() RETURNS trigger LANGUAGE plpgsql"
    " SET search_path = pg_catalog AS $$ BEGIN"
    " IF EXISTS (SELECT 1 FROM changed WHERE kjobs.noticed(path))"
    " THEN PERFORM pg_catalog.pg_notify('kjobs_schedule', ''); END IF; RETURN NULL; END $$",
    "CREATE TRIGGER notice_entry_insert AFTER INSERT ON kjobs.entry REFERENCING NEW TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_rows()",
    "CREATE TRIGGER notice_entry_update AFTER UPDATE ON kjobs.entry REFERENCING NEW TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_rows()",
    "CREATE TRIGGER notice_entry_delete AFTER DELETE ON kjobs.entry REFERENCING OLD TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_rows()",
    "CREATE TRIGGER notice_list_insert AFTER INSERT ON kjobs.list_value REFERENCING NEW TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_rows()",
    "CREATE TRIGGER notice_list_delete AFTER DELETE ON kjobs.list_value REFERENCING OLD TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_rows()",
    "CREATE TRIGGER notice_section_insert AFTER INSERT ON kjobs.section REFERENCING NEW TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_sections()",
    "CREATE TRIGGER notice_section_update AFTER UPDATE ON kjobs.section REFERENCING NEW TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_sections()",
    "CREATE TRIGGER notice_section_delete AFTER DELETE ON kjobs.section REFERENCING OLD TABLE AS"
    " changed FOR EACH STATEMENT EXECUTE FUNCTION kjobs.notice_sections()",
};
constexpr int kCreateScheduleNoticeCount =
    static_cast<int>(sizeof kCreateScheduleNotice / sizeof kCreateScheduleNotice[0]);

// Whether the schema has the triggers (the last one made).
char const kNoticesPresent[] =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger t"
    " JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = 'kjobs' AND c.relname = 'section' AND t.tgname = 'notice_section_delete')";

}  // namespace

static_assert(sizeof "kjobs_schedule" == sizeof kScheduleChannel,
              "the trigger's channel is kScheduleChannel");

void EnsureScheduleNotice(PGconn* conn) {
  auto run = [conn](char const* sql, Params const& params, Result* r) {
    r->Reset(ExecParams(conn, sql, params));
    ExecStatusType const state =
        r->get() != nullptr ? PQresultStatus(r->get()) : PGRES_FATAL_ERROR;
    return state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK;
  };
  char const* const present = kNoticesPresent;
  auto made = [&](Result* r) {
    return run(present, Params(), r) && r->Rows() == 1 &&
           std::strcmp(PQgetvalue(r->get(), 0, 0), "t") == 0;
  };
  Result r;
  if (made(&r) || r.get() == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return;
  bool ok = run("BEGIN", Params(), &r) &&
            run("SELECT pg_catalog.pg_advisory_xact_lock($1::int4, $2::int4)",
                Params().Int(kNoticeLockClass).Int(kNoticeLockObject), &r);
  if (ok && !made(&r)) {
    for (int i = 0; ok && i < kCreateScheduleNoticeCount; ++i) {
      ok = run(kCreateScheduleNotice[i], Params(), &r);
    }
  }
  run(ok ? "COMMIT" : "ROLLBACK", Params(), &r);
}

namespace {

class Listener final : public PgScheduleListener {
 public:
  explicit Listener(std::string conninfo) : conninfo_(std::move(conninfo)) {}

  int fd() override { return Up() ? PQsocket(conn_->get()) : -1; }

  int Take() override {
    if (!Up()) return 0;
    PGconn* const conn = conn_->get();
    int noticed = 0;
    if (PQconsumeInput(conn) == 0) {
      conn_.reset();
      return 0;
    }
    while (PGnotify* notice = PQnotifies(conn)) {
      if (std::strcmp(notice->relname, kScheduleChannel) == 0) ++noticed;
      PQfreemem(notice);
    }
    if (PQstatus(conn) != CONNECTION_OK) conn_.reset();
    return noticed;
  }

  bool Listen() override {
    if (Up()) return true;
    try {
      auto conn = std::make_unique<Connection>();
      std::string why;
      if (!conn->Open(conninfo_, &why)) return false;
      Result r;
      // A schema without the triggers (a login that could not add them)
      // would never send one: not listening, so that the caller polls.
      r.Reset(ExecParams(conn->get(), kNoticesPresent, Params()));
      if (r.get() == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK || r.Rows() != 1 ||
          std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) {
        return false;
      }
      r.Reset(ExecParams(conn->get(), "LISTEN kjobs_schedule", Params()));
      if (r.get() == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) return false;
      PQsetnonblocking(conn->get(), 1);
      conn_ = std::move(conn);
      return true;
    } catch (std::bad_alloc const&) {
      return false;
    }
  }

 private:
  bool Up() const { return conn_ != nullptr && PQstatus(conn_->get()) == CONNECTION_OK; }

  std::string conninfo_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

PgScheduleListener* NewScheduleListener(std::string const& conninfo) {
  try {
    return new Listener(conninfo);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
}

}  // namespace pg
}  // namespace kjobs
