// The connection of a PostgreSQL store: the parameters and the result of one
// statement, the connection with its prepared statements, its loss and its
// reset, the store status of a server error, and the redaction of the
// messages that opening a connection string gives. Internal to the library.
#ifndef KJOBS_STORES_PG_CONNECTION_INTERNAL_H_
#define KJOBS_STORES_PG_CONNECTION_INTERNAL_H_

#include <libpq-fe.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stores/pg_schema_internal.h"

namespace kjobs {
namespace pg {

// The parameters of one statement. A Params owns copies of its values, so it
// may be copied, kept and passed on freely; libpq's pointer arrays are made
// from it only for the length of one call (ExecParams, Connection::Exec).
class Params {
 public:
  Params& Bytes(std::string_view bytes);  // binary (bytea)
  Params& Int(long long value);           // decimal text (int4, int8)
  Params& Text(std::string_view text);    // text
  // One-dimensional arrays in the binary form (int8[], bytea[]).
  Params& Int8Array(std::vector<long long> const& values);
  Params& BytesArray(std::vector<std::string> const& values);

  int count() const { return static_cast<int>(slots_.size()); }

  // Calls call(count, values, lengths, formats) with libpq's view of these
  // parameters, which is valid only during that call.
  template <typename Call>
  auto WithArrays(Call&& call) const {
    std::vector<char const*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(slots_.size());
    lengths.reserve(slots_.size());
    formats.reserve(slots_.size());
    for (Slot const& slot : slots_) {
      values.push_back(slot.value.c_str());
      lengths.push_back(static_cast<int>(slot.value.size()));
      formats.push_back(slot.format);
    }
    return call(count(), values.data(), lengths.data(), formats.data());
  }

 private:
  struct Slot {
    std::string value;
    int format;  // 0 text, 1 binary
  };
  std::vector<Slot> slots_;
};

// Runs sql (text results) or a prepared statement (binary results) with
// params; null when libpq could not even send it.
PGresult* ExecParams(PGconn* conn, char const* sql, Params const& params);
PGresult* ExecPrepared(PGconn* conn, char const* name, Params const& params);
// Sends a prepared statement without waiting for its result (pipeline mode).
bool SendPrepared(PGconn* conn, char const* name, Params const& params);

// A statement sent in a batch: its results are not kept.
struct Queued {
  Stmt id;
  Params params;
};

// Owns one PGresult; columns of binary results are read by type.
class Result {
 public:
  Result() = default;
  Result(Result&& other) noexcept : res_(std::exchange(other.res_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    Reset(std::exchange(other.res_, nullptr));
    return *this;
  }
  Result(Result const&) = delete;
  Result& operator=(Result const&) = delete;
  ~Result() { PQclear(res_); }

  void Reset(PGresult* res) {
    PQclear(res_);
    res_ = res;
  }
  PGresult* get() const { return res_; }
  int Rows() const { return PQntuples(res_); }
  long long Affected() const;
  bool IsNull(int row, int column) const { return PQgetisnull(res_, row, column) != 0; }
  std::string Bytes(int row, int column) const {
    return std::string(PQgetvalue(res_, row, column),
                       static_cast<std::size_t>(PQgetlength(res_, row, column)));
  }
  long long Int8(int row, int column) const;  // 0 for a value that is not 8 bytes
  bool Bool(int row, int column) const {
    return PQgetlength(res_, row, column) == 1 && PQgetvalue(res_, row, column)[0] != 0;
  }

 private:
  PGresult* res_ = nullptr;
};

// The store status of a failed statement's SQLSTATE.
unsigned long StatusOfState(char const* state);
// Whether a statement's SQLSTATE means the connection is gone.
bool IsConnectionState(char const* state);
// A libpq message on one line: each run of line feeds, tabs and blanks
// becomes one blank, and none ends it.
std::string Trimmed(char const* text);

// One connection to the profile server and the statements prepared on it.
class Connection {
 public:
  Connection() = default;
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;
  ~Connection();

  // Connects with a connection string (key=value pairs or a URI). A notice
  // of the server never reaches standard error, from the first message of
  // the connection on. false with *why set (redacted: no password of the
  // connection string in it) when the connection cannot be made.
  bool Open(std::string const& conninfo, std::string* why);
  // Prepares every statement and sets the store's lock timeout.
  unsigned long Prepare(std::string* detail);
  // Makes the connection usable: after a loss, connects again and prepares.
  // kProfileConnectionLost when the server cannot be reached.
  unsigned long Ready();
  // Runs a prepared statement; binary results. On failure gives the status
  // of the error, and kProfileConnectionLost when the connection went (or
  // libpq failed it with no SQLSTATE of the server's), which the next Ready
  // mends. A Params whose count is not the statement's gives
  // kProfileBadArgument without a call to the server.
  unsigned long Exec(Stmt id, Params const& params, Result* out);
  // Runs statements in order in pipeline mode, a few hundred to a round
  // trip; stops at the first that fails and gives its status, as Exec.
  // With results, (*results)[i] is the result of statement i (empty for one
  // not run). The statements before split and those from it on are sent as
  // parts of their own, each ended by a sync of its own (so that an error
  // in the first part does not keep the server from running the second),
  // in one round trip when the second is short; *failedAt (when given) is
  // the index of the statement that failed, else the count.
  unsigned long ExecBatch(std::vector<Queued> const& statements,
                          std::vector<Result>* results = nullptr,
                          std::size_t split = static_cast<std::size_t>(-1),
                          std::size_t* failedAt = nullptr);
  // Runs statement id (one without parameters) through a cursor and hands
  // its rows to rows a few thousand at a time, binary, so that the whole
  // result is never held: all of them as of one moment, inside the open
  // transaction when inTransaction, else in a read-only one of its own,
  // after the statement settings (of the transaction's settings). The
  // status as Exec; a failure after some rows leaves the rest unseen.
  unsigned long ExecRows(Stmt id, Stmt settings, bool inTransaction,
                         std::function<void(Result const& rows)> const& rows);

  // Whether the connection is believed to be up.
  bool Up() const { return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK; }
  int BackendPid() const { return Up() ? PQbackendPID(conn_) : 0; }
  // How many times the store's statements waited for the server's answer.
  unsigned long long RoundTrips() const { return roundTrips_; }
  PGconn* get() const { return conn_; }

 private:
  unsigned long Failed(PGresult const* res);

  PGconn* conn_ = nullptr;
  bool broken_ = false;  // must be reset before its next use
  unsigned long long roundTrips_ = 0;
};

// The byte ranges of a connection string that hold a password: the one after
// "user:" in a URI's authority, and the value of every "password" keyword
// (key=value form or a URI's query), malformed strings included.
std::vector<std::pair<std::size_t, std::size_t>> PasswordRanges(std::string_view conninfo);
// message with every password of conninfo, as written, percent-decoded or
// unquoted, and every quoted echo of conninfo that touches one, replaced by
// "***".
std::string Redacted(std::string_view message, std::string_view conninfo);

}  // namespace pg
}  // namespace kjobs

#endif  // KJOBS_STORES_PG_CONNECTION_INTERNAL_H_
