// The result document (engine_result.h): reading it with nlohmann-json,
// bounded, and writing it.
#include "engines/engine_result.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kjobs {

namespace {

// Makes a text fit for one line: at most kTextLimit bytes, with each break, TAB or NUL turned into
// a blank. The cut counts bytes and may split a UTF-8 character, which EngineResultDocument
// replaces when it writes.
std::string Cut(std::string text) {
  if (text.size() > EngineResult::kTextLimit) text.resize(EngineResult::kTextLimit);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == '\0') c = ' ';
  }
  return text;
}

}  // namespace

// A count of 0 is known, as only a negative one stands for unknown. An error without any figures
// is enough too.
bool EngineResult::Known() const {
  return !snapshot.empty() || filesNew >= 0 || filesTotal >= 0 || bytesNew >= 0 ||
         bytesTotal >= 0 || durationMs >= 0 || !error.empty();
}

void EngineResult::Add(EngineResult const& other) {
  // Unknown figures must not enter the sum as -1: unknown plus 5 is 5, 3 plus unknown stays 3, and
  // only unknown plus unknown stays unknown.
  auto sum = [](long long* into, long long add) {
    if (add < 0) return;
    *into = *into < 0 ? add : *into + add;
  };
  // The limit holds for the joined text, so with many sessions the last ids may be cut off.
  if (!other.snapshot.empty()) snapshot = Cut(snapshot.empty() ? other.snapshot : snapshot + " " + other.snapshot);
  sum(&filesNew, other.filesNew);
  sum(&filesTotal, other.filesTotal);
  sum(&bytesNew, other.bytesNew);
  sum(&bytesTotal, other.bytesTotal);
  sum(&durationMs, other.durationMs);
  // The first error stays; those of later sessions are not added.
  if (error.empty()) error = other.error;
}

// Members are filled in as they are read, so after a false result *result may hold some of them.
// Callers must go by the return value. Members with other names are ignored.
bool ParseEngineResult(std::string const& text, EngineResult* result, std::string* why) {
  *result = EngineResult();
  auto fail = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  // The last argument turns exceptions off: bad text gives a discarded value, tested next, and
  // does not throw.
  nlohmann::json const document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("the result document is not JSON");
  if (!document.is_object()) return fail("the result document is not a JSON object");
  struct Count {
    char const* name;
    long long* into;
  };
  for (Count const& count : {Count{"files_new", &result->filesNew},
                             Count{"files_total", &result->filesTotal},
                             Count{"bytes_new", &result->bytesNew},
                             Count{"bytes_total", &result->bytesTotal},
                             Count{"duration_ms", &result->durationMs}}) {
    auto const found = document.find(count.name);
    if (found == document.end() || found->is_null()) continue;
    // The type is tested first, so get() is reached only for an integer. 42 passes, while 42.0 and
    // "42" are refused.
    if (!found->is_number_integer() || found->get<long long>() < 0) {
      return fail(std::string("the result document's \"") + count.name +
                  "\" is not a count (an integer >= 0)");
    }
    *count.into = found->get<long long>();
  }
  for (auto [name, into] : {std::pair<char const*, std::string*>{"snapshot", &result->snapshot},
                            std::pair<char const*, std::string*>{"error", &result->error}}) {
    auto const found = document.find(name);
    if (found == document.end() || found->is_null()) continue;
    if (!found->is_string()) {
      return fail(std::string("the result document's \"") + name + "\" is not a string");
    }
    *into = Cut(found->get<std::string>());
  }
  return true;
}

// O_NOFOLLOW makes the open fail when the last part of path is a symbolic link. A failed open
// counts as nothing written.
bool ReadEngineResult(std::string const& path, EngineResult* result, std::string* why) {
  *result = EngineResult();
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;  // nothing written
  bool const read = ReadEngineResultFrom(fd, result, why);
  close(fd);
  return read;
}

bool ReadEngineResultFrom(int fd, EngineResult* result, std::string* why) {
  *result = EngineResult();
  std::string text;
  char buffer[4096];
  bool tooLarge = false;
  for (off_t at = 0;;) {
    // pread takes its own position, so it does not matter where the engine left the offset of a
    // descriptor it shares.
    ssize_t const got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    text.append(buffer, static_cast<std::size_t>(got));
    // Tested after each piece, so no more than 64 KiB and one buffer of 4 KiB is ever held. A
    // document of exactly 65536 bytes still passes.
    if (text.size() > EngineResult::kDocumentLimit) {
      tooLarge = true;
      break;
    }
  }
  if (tooLarge) {
    if (why != nullptr) {
      *why = "the result document is larger than " +
             std::to_string(EngineResult::kDocumentLimit / 1024) + " KiB";
    }
    return false;
  }
  // An engine that wrote nothing, or only blanks, is not a failure; the JSON parser would refuse
  // such text.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  return ParseEngineResult(text, result, why);
}

std::string EngineResultDocument(EngineResult const& result) {
  // Starts as an object so that a result with nothing known is written as {}, which
  // ParseEngineResult accepts, and not as null. The ordered kind keeps the members in the order
  // they are added here.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  if (!result.snapshot.empty()) document["snapshot"] = result.snapshot;
  if (result.filesNew >= 0) document["files_new"] = result.filesNew;
  if (result.filesTotal >= 0) document["files_total"] = result.filesTotal;
  if (result.bytesNew >= 0) document["bytes_new"] = result.bytesNew;
  if (result.bytesTotal >= 0) document["bytes_total"] = result.bytesTotal;
  if (result.durationMs >= 0) document["duration_ms"] = result.durationMs;
  if (!result.error.empty()) document["error"] = result.error;
  // Replaced, not refused: a tool's line need not be valid UTF-8.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string ShownBytes(long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static char const* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  // Starts below the first unit because the early return leaves at least 1024, so the loop divides
  // at least once and makes it 0.
  int unit = -1;
  // Stops at PiB, the last unit, however large the value. 73400 is divided once to about 71.7 and
  // shown as "72 KiB"; below 10 one decimal is kept.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace kjobs
