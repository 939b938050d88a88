// The connection of a PostgreSQL store: statement parameters and results,
// opening (with the notice processor in place before the first message),
// preparing, reconnecting, the status of a server error, and the redaction
// of connection-string passwords from every message of opening.
#include "stores/pg_connection_internal.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "outside/profile_status.h"
#include "stores/pg_schema_internal.h"

namespace kjobs {
namespace pg {

// ---- parameters and results -------------------------------------------------

Params& Params::Bytes(std::string_view bytes) {
  // Format 1 marks a binary value: libpq takes its size from the lengths array of WithArrays, so
  // zero bytes inside it arrive intact.
  slots_.push_back(Slot{std::string(bytes), 1});
  return *this;
}

Params& Params::Int(long long value) {
  // Format 0 sends decimal text, which the server parses as the parameter's type; one form thus
  // serves both int4 and int8.
  slots_.push_back(Slot{std::to_string(value), 0});
  return *this;
}

Params& Params::Text(std::string_view text) {
  // libpq reads a text-format value up to its first zero byte and ignores its length, so a text
  // that may hold zeros has to go through Bytes.
  slots_.push_back(Slot{std::string(text), 0});
  return *this;
}

namespace {

// Type numbers of the server's built-in int8 and bytea; ArrayHeader puts them on the wire as the
// element type.
constexpr Oid kInt8Oid = 20;
constexpr Oid kByteaOid = 17;

void PutInt32(std::string* out, std::uint32_t v) {
  // Highest byte first, the network order of the binary protocol: 0x01020304 goes out as 01 02 03
  // 04.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// The header of a one-dimensional array without nulls, as the server reads
// it in binary: dimensions, null flag, element type, length, lower bound.
std::string ArrayHeader(Oid element, std::size_t count) {
  // Five 32-bit numbers, 20 bytes. Three int8 values give 1, 0, 20, 3, 1.
  std::string out;
  PutInt32(&out, 1);
  PutInt32(&out, 0);
  PutInt32(&out, element);
  PutInt32(&out, static_cast<std::uint32_t>(count));
  PutInt32(&out, 1);
  return out;
}

}  // namespace

Params& Params::Int8Array(std::vector<long long> const& values) {
  std::string out = ArrayHeader(kInt8Oid, values.size());
  // An element takes 12 bytes, 4 for its length and 8 for its value; two values after the header
  // make 20 + 24 = 44.
  out.reserve(out.size() + values.size() * 12);
  for (long long v : values) {
    PutInt32(&out, 8);
    // Unsigned, so that the shift works on the plain bit pattern: -1 goes out as two words of
    // 0xFFFFFFFF.
    std::uint64_t const u = static_cast<std::uint64_t>(v);
    PutInt32(&out, static_cast<std::uint32_t>(u >> 32));
    PutInt32(&out, static_cast<std::uint32_t>(u));
  }
  slots_.push_back(Slot{std::move(out), 1});
  return *this;
}

Params& Params::BytesArray(std::vector<std::string> const& values) {
  std::string out = ArrayHeader(kByteaOid, values.size());
  for (std::string const& v : values) {
    // An empty string is written as length 0, which the server reads as an empty bytea; a null
    // element would have length -1.
    PutInt32(&out, static_cast<std::uint32_t>(v.size()));
    out += v;
  }
  slots_.push_back(Slot{std::move(out), 1});
  return *this;
}

PGresult* ExecParams(PGconn* conn, char const* sql, Params const& params) {
  return params.WithArrays([&](int count, char const* const* values, int const* lengths,
                               int const* formats) {
    // The null type list leaves the server to infer parameter types from sql; the last 0 asks for
    // results as text.
    return PQexecParams(conn, sql, count, nullptr, values, lengths, formats, 0);
  });
}

PGresult* ExecPrepared(PGconn* conn, char const* name, Params const& params) {
  return params.WithArrays([&](int count, char const* const* values, int const* lengths,
                               int const* formats) {
    // The last 1 asks for binary columns, the form Result::Int8 and Result::Bool decode.
    return PQexecPrepared(conn, name, count, values, lengths, formats, 1);
  });
}

bool SendPrepared(PGconn* conn, char const* name, Params const& params) {
  return params.WithArrays([&](int count, char const* const* values, int const* lengths,
                               int const* formats) {
    // True means queued, not run: ExecBatch collects the outcome later with PQgetResult.
    return PQsendQueryPrepared(conn, name, count, values, lengths, formats, 1) == 1;
  });
}

// PQcmdTuples gives an empty string for a command without a row count, which atoll turns into 0.
long long Result::Affected() const { return std::atoll(PQcmdTuples(res_)); }

long long Result::Int8(int row, int column) const {
  // A null has length 0 and an int4 length 4, so both give 0 here instead of a read past the
  // value; IsNull tells a null from a stored 0.
  if (PQgetlength(res_, row, column) != 8) return 0;
  unsigned char const* p = reinterpret_cast<unsigned char const*>(PQgetvalue(res_, row, column));
  std::uint64_t v = 0;
  // The first byte is the highest: six zero bytes, then 01 02, give 258.
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<long long>(v);
}

// ---- statuses -----------------------------------------------------------------

namespace {

bool StartsWith(char const* text, char const* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void IgnoreNotice(void*, char const*) {}

}  // namespace

bool IsConnectionState(char const* state) {
  // Class 08 and the server's shutdown, crash and not-yet-ready codes. Failed asks this before
  // StatusOfState, since these errors call for a reconnect and not for a store status.
  return state != nullptr && (StartsWith(state, "08") || std::strcmp(state, "57P01") == 0 ||
                              std::strcmp(state, "57P02") == 0 || std::strcmp(state, "57P03") == 0);
}

unsigned long StatusOfState(char const* state) {
  if (state == nullptr) return kProfileIoError;
  // Has to come before the test for class 53, which would otherwise report a full disk as
  // kProfileNoResources.
  if (std::strcmp(state, "53100") == 0) return kProfileFull;  // disk_full
  if (StartsWith(state, "53")) return kProfileNoResources;    // memory, connections
  if (std::strcmp(state, "55P03") == 0 ||                     // lock_not_available
      std::strcmp(state, "40P01") == 0 ||                     // deadlock_detected
      std::strcmp(state, "40001") == 0 ||                     // serialization_failure
      std::strcmp(state, "57014") == 0)                       // query_canceled
    return kProfileBusy;
  // Has to come before the test for class 42 below, or a denied permission (42501) would be
  // reported as a corrupt store.
  if (std::strcmp(state, "25006") == 0 || std::strcmp(state, "42501") == 0)  // read-only, denied
    return kProfileReadOnly;
  if (std::strcmp(state, "54000") == 0)
    return kProfileBadArgument;  // a name beyond the index limit
  if (StartsWith(state, "42") || StartsWith(state, "XX")) return kProfileCorrupt;  // layout, damage
  return kProfileIoError;
}

std::string Trimmed(char const* text) {
  std::string out;
  for (char const* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    bool const blank = *p == '\n' || *p == '\t' || *p == '\r' || *p == ' ';
    if (!blank) {
      out += *p;
    } else if (!out.empty() && out.back() != ' ') {
      // A run adds one blank at its first character, and none while out is empty: "\n a\n\tb"
      // becomes "a b".
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// ---- the connection -------------------------------------------------------------

Connection::~Connection() {
  // A failed Open also leaves its PGconn in conn_, and libpq wants PQfinish for a failed
  // connection too.
  if (conn_ != nullptr) PQfinish(conn_);
}

namespace {

// Drives a connection started with PQconnectStartParams to its end, within
// the connection string's connect_timeout when it gives one (libpq's own
// rule: at least 2 seconds). False when the time ran out.
bool FinishConnecting(PGconn* conn) {
  using Clock = std::chrono::steady_clock;
  // 0 stands for no limit; it remains when the option is absent, is not a number, or the options
  // cannot be read.
  long timeout = 0;
  // Asks the connection for the values in effect, so a timeout from the environment counts as well
  // as one in the string.
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr)
        timeout = std::atol(o->val);
    }
    PQconninfoFree(options);
  }
  if (timeout > 0 && timeout < 2) timeout = 2;
  // One deadline spans the whole loop instead of being renewed at each step; the steady clock
  // keeps it unmoved when the system time is set.
  Clock::time_point const deadline = Clock::now() + std::chrono::seconds(timeout);
  // libpq's rule for the first round: wait as if PQconnectPoll had just returned
  // PGRES_POLLING_WRITING.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    // Read anew in each round, because PQconnectPoll may move to another socket, as when it tries
    // the next address.
    int const fd = PQsocket(conn);
    if (fd < 0) return true;  // failed; PQstatus says so
    pollfd p{fd, static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int wait = -1;
    if (timeout > 0) {
      auto const left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    int const rc = poll(&p, 1, wait);
    // A signal is no outcome: the next round works out the time left again, so interruptions do
    // not extend the deadline.
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) return false;
    state = PQconnectPoll(conn);
  }
  return true;
}

}  // namespace

bool Connection::Open(std::string const& conninfo, std::string* why) {
  char* parseError = nullptr;
  // Parsed here just to report a malformed string on its own, before a connection is tried; the
  // parsed options are dropped and libpq gets the string itself.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (options == nullptr) {
    *why = "the profile connection string is not valid: " +
           Redacted(parseError != nullptr ? Trimmed(parseError) : std::string("out of memory"),
                    conninfo);
    // Freed after the message is built, since Trimmed reads from it.
    PQfreemem(parseError);
    return false;
  }
  PQconninfoFree(options);

  // With the last argument of PQconnectStartParams at 1, libpq expands a connection string given
  // as dbname. The fallback name applies when the string sets no application_name.
  char const* const keys[] = {"dbname", "fallback_application_name", nullptr};
  char const* const values[] = {conninfo.c_str(), "kjobs", nullptr};
  // Started without blocking, because a blocking connect would finish the whole login before a
  // notice processor could be set, and libpq's default one prints to standard error.
  conn_ = PQconnectStartParams(keys, values, 1);
  if (conn_ == nullptr) {
    *why = "cannot connect to the profile server: out of memory";
    return false;
  }
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
  // A start that has already failed is not polled. It counts as in time, so that detail takes
  // libpq's message and not "timeout expired".
  bool const inTime = PQstatus(conn_) == CONNECTION_BAD || FinishConnecting(conn_);
  if (PQstatus(conn_) == CONNECTION_OK) return true;
  std::string const detail =
      Redacted(inTime ? Trimmed(PQerrorMessage(conn_)) : std::string("timeout expired"), conninfo);
  // Asked before the ping, which would find a healthy server and report a refused login instead.
  if (PQconnectionNeedsPassword(conn_)) {
    *why = "the profile server asks for a password and none was given: " + detail;
    return false;
  }
  // A new attempt that tells why the first one failed. A ping needs no valid login, so PQPING_OK
  // means the server is up and the fault lies with the login or its settings.
  switch (PQpingParams(keys, values, 1)) {
    case PQPING_OK:
      *why = "the profile server refused the login: " + detail;
      break;
    case PQPING_REJECT:
      *why = "the profile server accepts no connections now: " + detail;
      break;
    case PQPING_NO_RESPONSE:
      *why = "cannot reach the profile server: " + detail;
      break;
    default:
      *why = "cannot connect to the profile server: " + detail;
      break;
  }
  return false;
}

unsigned long Connection::Prepare(std::string* detail) {
  // Prepared statements live in the server's session, so this has to run after Open and again
  // after a reset, before Exec can use their names. It stops at the first failure.
  for (int i = 0; i < kStmtCount; ++i) {
    StatementDef const& def = Statement(static_cast<Stmt>(i));
    Result r;
    r.Reset(PQprepare(conn_, StatementName(def.id).c_str(), def.sql, def.params, def.types));
    if (r.get() == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      if (detail != nullptr) *detail = Trimmed(PQerrorMessage(conn_));
      return Failed(r.get());
    }
  }
  Result r;
  // These two are prepared statements themselves and so come after the loop. When one of them
  // fails, detail is left untouched.
  unsigned long const status = Exec(kSetLockTimeout, Params().Text(kLockTimeout), &r);
  return status != kProfileOk ? status : Exec(kPreferIndexes, Params(), &r);
}

unsigned long Connection::Ready() {
  // Up looks at local state without asking the server, so a loss not yet noticed shows in the next
  // statement, and the Ready after that one mends it.
  if (Up()) return kProfileOk;
  // Reconnects with the same parameters inside the same PGconn, which keeps its notice processor.
  // A null conn_ is left alone and reads as a bad status below.
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK) {
    broken_ = true;
    return kProfileConnectionLost;
  }
  broken_ = false;
  unsigned long const status = Prepare(nullptr);
  // A live connection with some statements missing counts as broken, so that the next Ready starts
  // over instead of reporting it usable.
  if (status != kProfileOk) broken_ = true;
  return status;
}

unsigned long Connection::Exec(Stmt id, Params const& params, Result* out) {
  if (params.count() != Statement(id).params) {
    // Drops what out held before, so the caller cannot take an earlier result for this
    // statement's.
    out->Reset(nullptr);
    return kProfileBadArgument;
  }
  ++roundTrips_;
  out->Reset(ExecPrepared(conn_, StatementName(id).c_str(), params));
  ExecStatusType state = out->get() != nullptr ? PQresultStatus(out->get()) : PGRES_FATAL_ERROR;
  if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK) return kProfileOk;
  return Failed(out->get());
}

unsigned long Connection::ExecRows(Stmt id, Stmt settings, bool inTransaction,
                                   std::function<void(Result const& rows)> const& rows) {
  // The query is pasted as text after DECLARE and settings runs with an empty Params, so neither
  // has a place for parameter values.
  if (Statement(id).params != 0 || Statement(settings).params != 0) return kProfileBadArgument;
  // The count here and kFetched have to stay equal: the loop takes a batch shorter than kFetched
  // for the last, so a smaller FETCH would end it after one batch.
  constexpr char kFetch[] = "FETCH FORWARD 4096 FROM kjobs_rows";
  constexpr int kFetched = 4096;
  // Leaves the result in r even when it fails, so that Failed can read its SQLSTATE afterwards.
  auto run = [&](std::string const& sql, int format, Result* r) {
    ++roundTrips_;
    r->Reset(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format));
    ExecStatusType const state = r->get() != nullptr ? PQresultStatus(r->get()) : PGRES_FATAL_ERROR;
    return state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK;
  };
  Result r;
  // A cursor reads as of the moment it is declared; outside a transaction
  // one of its own holds it.
  bool ok = (inTransaction || run("BEGIN READ ONLY", 0, &r));
  if (ok) {
    ++roundTrips_;
    r.Reset(ExecPrepared(conn_, StatementName(settings).c_str(), Params()));
    // Asks for rows: a settings statement that completes without returning a row set counts as
    // failed.
    ok = r.get() != nullptr && PQresultStatus(r.get()) == PGRES_TUPLES_OK;
  }
  ok = ok &&
       run(std::string("DECLARE kjobs_rows NO SCROLL CURSOR FOR ") + Statement(id).sql, 0, &r);
  // What rows throws (out of memory) is thrown again once the cursor and its
  // transaction are closed, so that the connection is fit for the next
  // statement.
  std::exception_ptr thrown;
  while (ok) {
    ok = run(kFetch, 1, &r);
    if (!ok) break;
    try {
      // The next fetch frees r, so the callback has to copy what it keeps. It must not start
      // another ExecRows on this connection, as the cursor's name would be taken.
      rows(r);
    } catch (...) {
      thrown = std::current_exception();
      break;
    }
    // 10000 rows come as 4096, 4096 and 1808. Exactly 4096 take a second, empty fetch, so rows may
    // be called with no rows, as it also is for an empty result.
    if (r.Rows() < kFetched) break;
  }
  if (!ok) {
    unsigned long const status = Failed(r.get());
    Result ignored;
    // Ends the read-only transaction opened above, which would otherwise refuse further
    // statements. A caller's own transaction stays open in its failed state for the caller to end.
    if (!inTransaction && status != kProfileConnectionLost) run("ROLLBACK", 0, &ignored);
    return status;
  }
  Result closed;
  ok = run("CLOSE kjobs_rows", 0, &closed) && (inTransaction || run("COMMIT", 0, &closed));
  if (thrown) std::rethrow_exception(thrown);
  return ok ? kProfileOk : Failed(closed.get());
}

unsigned long Connection::ExecBatch(std::vector<Queued> const& statements,
                                    std::vector<Result>* results, std::size_t split,
                                    std::size_t* failedAt) {
  // Few enough statements a round trip that their answers fit the socket's
  // buffers while the next ones are being sent.
  constexpr std::size_t kPerRoundTrip = 256;
  // A last part this short goes with the one before it, in the same round
  // trip.
  constexpr std::size_t kShortTail = 16;
  std::size_t const count = statements.size();
  // The default split, the largest size_t, becomes count, so the batch has no second section.
  split = std::min(split, count);
  if (failedAt != nullptr) *failedAt = count;
  // The whole batch is checked before anything is sent, so a wrong parameter count leaves the
  // server untouched.
  for (Queued const& statement : statements) {
    if (statement.params.count() != Statement(statement.id).params) return kProfileBadArgument;
  }
  if (results != nullptr) {
    results->clear();
    results->resize(count);
  }
  // The parts, each ended by a sync: up to kPerRoundTrip statements, and
  // never across split.
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  // 600 statements with split 300 give [0, 256), [256, 300), [300, 556) and [556, 600).
  for (std::size_t at = 0; at < count;) {
    std::size_t const limit = at < split ? split : count;
    std::size_t const end = std::min(limit, at + kPerRoundTrip);
    parts.emplace_back(at, end);
    at = end;
  }
  Result failure;
  bool failed = false;
  std::size_t next = 0;  // the statement whose result comes next
  for (std::size_t part = 0; part < parts.size() && !failed;) {
    std::size_t last = part;  // the parts sent in this round trip
    // 270 statements make parts of 256 and 14, and the 14 travel along in one round trip. A last
    // part of 17 would get its own.
    if (last + 2 == parts.size() && parts[last + 1].second - parts[last + 1].first <= kShortTail) {
      ++last;
    }
    if (PQenterPipelineMode(conn_) != 1) return Failed(nullptr);
    ++roundTrips_;
    bool sent = true;
    for (std::size_t p = part; p <= last && sent; ++p) {
      for (std::size_t i = parts[p].first; i < parts[p].second && sent; ++i) {
        sent = SendPrepared(conn_, StatementName(statements[i].id).c_str(), statements[i].params);
      }
      // The sync flushes what is queued and bounds an error: the server skips statements up to the
      // next sync, then carries on with the part after it.
      sent = sent && PQpipelineSync(conn_) == 1;
    }
    // Every statement's result, then the end of each part. The first error
    // is kept; the statements after it in its part are skipped by the server.
    failed = !sent;
    // After a failed send no sync can be counted on, so none is waited for and the loop below is
    // passed over.
    std::size_t syncs = sent ? last - part + 1 : 0;
    int nulls = 0;
    // The statements of this round trip plus two to spare; without a limit, a stream of nulls
    // would keep the loop from ending.
    int const bound = static_cast<int>(parts[last].second - parts[part].first) + 2;
    while (syncs > 0) {
      Result r;
      r.Reset(PQgetResult(conn_));
      if (r.get() == nullptr) {
        // One after each statement's result; more means the connection went.
        if (PQstatus(conn_) != CONNECTION_OK || ++nulls > bound) {
          failed = true;
          break;
        }
        continue;
      }
      ExecStatusType const state = PQresultStatus(r.get());
      if (state == PGRES_PIPELINE_SYNC) {
        --syncs;
        continue;
      }
      // Skipped statements also deliver a result (PGRES_PIPELINE_ABORTED), so next has to move on
      // for them too, or the results of a following part would land at wrong indexes.
      std::size_t const index = next++;
      if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK &&
          state != PGRES_PIPELINE_ABORTED && !failed) {
        failed = true;
        if (failedAt != nullptr) *failedAt = index;
        // Kept until after the loop, where Failed reads its SQLSTATE; the remaining results must
        // still be drained before pipeline mode can end.
        failure = std::move(r);
      } else if (results != nullptr && index < count) {
        (*results)[index] = std::move(r);
      }
    }
    // libpq leaves pipeline mode only once the results are consumed; the loop above has read up to
    // the last sync by then.
    if (PQstatus(conn_) == CONNECTION_OK) PQexitPipelineMode(conn_);
    part = last + 1;
  }
  // failure is empty when a send failed or the connection went, and Failed takes a null result as
  // a lost connection.
  if (failed) return Failed(failure.get());
  return kProfileOk;
}

unsigned long Connection::Failed(PGresult const* res) {
  char const* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  // An error without a SQLSTATE is libpq's own, not the server's: above all
  // "server closed the connection unexpectedly", which a server stopped at
  // once gives while the connection still looks up (its status turns bad
  // only at the next call). The connection is not trusted again either way,
  // and the next Ready connects anew.
  if (PQstatus(conn_) != CONNECTION_OK || state == nullptr || IsConnectionState(state)) {
    broken_ = true;
    return kProfileConnectionLost;
  }
  return StatusOfState(state);
}

// ---- redaction ------------------------------------------------------------------

namespace {

bool IsUri(std::string_view s) {
  return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

std::size_t FindCaseless(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      // Only text is lowered, so word has to be given in lower case. The cast matters because
      // tolower is undefined for negative char values.
      same = std::tolower(static_cast<unsigned char>(text[at + i])) == word[i];
    }
    if (same) return at;
  }
  return std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a malformed one kept as written.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "a%40b" becomes "a@b", while "%4" at the end and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A key=value value without its quotes and backslash escapes.
std::string Unquoted(std::string_view text) {
  if (text.empty() || text.front() != '\'') return std::string(text);
  std::string out;
  for (std::size_t i = 1; i < text.size() && text[i] != '\''; ++i) {
    // Steps over the backslash so that the next character is taken literally: 'a\'b' gives a'b.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

void ReplaceAll(std::string* text, std::string const& what, std::string const& with) {
  // The search resumes after the inserted text, so it ends even if with contains what. what must
  // not be empty, as an empty string is found at every position; Redacted leaves empty forms out.
  for (std::size_t at = text->find(what); at != std::string::npos;
       at = text->find(what, at + with.size())) {
    text->replace(at, what.size(), with);
  }
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> PasswordRanges(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  bool const uri = IsUri(s);
  if (uri) {
    std::size_t const start = s.find("://") + 3;
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    std::size_t const at = s.substr(0, end).rfind('@');
    if (at != std::string_view::npos && at >= start) {
      // Without a colon, or with the first one after the '@' (a port), there is no password here.
      std::size_t const colon = s.find(':', start);
      if (colon < at) ranges.emplace_back(colon + 1, at);
    }
  }
  // Matches inside longer keywords as well, so the value of sslpassword is covered too.
  for (std::size_t key = FindCaseless(s, "password", 0); key != std::string_view::npos;
       key = FindCaseless(s, "password", key + 1)) {
    std::size_t i = key + 8;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t const begin = i;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i) {
        // Skips the escaped character, so \' does not end the value. This can carry i past the
        // end, which the min below brings back.
        if (s[i] == '\\') ++i;
      }
      i = std::min(i + 1, s.size());
    } else {
      // In a URI '&' starts the next query parameter; in key=value form it belongs to the
      // password.
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) &&
             !(uri && s[i] == '&'))
        ++i;
    }
    if (i > begin) ranges.emplace_back(begin, i);
  }
  return ranges;
}

std::string Redacted(std::string_view message, std::string_view conninfo) {
  std::vector<std::pair<std::size_t, std::size_t>> const ranges = PasswordRanges(conninfo);
  std::string out(message);
  if (ranges.empty()) return out;
  auto touches = [&](std::size_t begin, std::size_t end) {
    for (auto const& r : ranges) {
      // Ranges are half-open: [5, 9) and [9, 12) do not touch, [5, 10) and [9, 12) do.
      if (begin < r.second && r.first < end) return true;
    }
    return false;
  };
  // A quoted echo of the connection string that covers any part of a
  // password goes whole: it may hold the password cut or decoded.
  for (std::size_t open = out.find('"'); open != std::string::npos;) {
    std::size_t const close = out.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string const fragment = out.substr(open + 1, close - open - 1);
    bool secret = false;
    // Looks at each place where the fragment occurs, since the first may lie outside a password
    // and a later one inside. An empty fragment is passed over because it would be found
    // everywhere.
    for (std::size_t at = fragment.empty() ? std::string::npos : conninfo.find(fragment);
         at != std::string::npos && !secret; at = conninfo.find(fragment, at + 1)) {
      secret = touches(at, at + fragment.size());
    }
    if (secret) {
      out.replace(open + 1, fragment.size(), "***");
      // Steps past the opening quote, three asterisks and the closing quote: with open at 10 the
      // quote closes at 14 and the search goes on at 15.
      open = out.find('"', open + 5);
    } else {
      open = out.find('"', close + 1);
    }
  }
  std::vector<std::string> secrets;
  for (auto const& r : ranges) {
    std::string_view const raw = conninfo.substr(r.first, r.second - r.first);
    // libpq may echo the password as written or as it decoded it: p%40ss has to be found both in
    // that form and as p@ss.
    for (std::string const& form : {std::string(raw), Unquoted(raw), PercentDecoded(raw),
                                    PercentDecoded(Unquoted(raw))}) {
      if (!form.empty()) secrets.push_back(form);
    }
  }
  // Longest first: if "abc" were replaced before "abcdef", the longer one would leave "***def" in
  // the message.
  std::sort(secrets.begin(), secrets.end(),
            [](std::string const& a, std::string const& b) { return a.size() > b.size(); });
  for (std::string const& secret : secrets) ReplaceAll(&out, secret, "***");
  return out;
}

}  // namespace pg
}  // namespace kjobs
