// The result document an engine leaves for kjobs: a small JSON object in the
// file that KJOBS_RESULT_FILE names, written by the restic and borg adapters
// and by any engine that wants its run's figures in the journal:
//   {"snapshot": "4f1c2a9e", "files_new": 1, "files_total": 42,
//    "bytes_new": 1024, "bytes_total": 73400, "duration_ms": 812,
//    "error": "Fatal: wrong password or no key found"}
// Every member is optional; a number is a count >= 0, and a member left out
// (or null) is not known. "error" is the tool's own line for a failed run.
#ifndef KJOBS_ENGINES_ENGINE_RESULT_H_
#define KJOBS_ENGINES_ENGINE_RESULT_H_

#include <cstddef>
#include <string>

#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT EngineResult {
  static constexpr std::size_t kDocumentLimit = 64 * 1024;  // a larger file is refused
  static constexpr std::size_t kTextLimit = 512;            // snapshot and error, cut there

  std::string snapshot;    // the snapshot's or archive's id; "" not known
  long long filesNew = -1;  // -1: not known
  long long filesTotal = -1;
  long long bytesNew = -1;
  long long bytesTotal = -1;
  long long durationMs = -1;
  std::string error;

  // Whether any member is known.
  bool Known() const;
  // Adds other's figures to these (a run of several sessions); snapshots
  // are joined with a space.
  void Add(EngineResult const& other);
};

// Reads a document. False, with *why (not null) one line, when text is no
// JSON object or a member has the wrong type; true and the members for one.
KJOBS_EXPORT bool ParseEngineResult(std::string const& text, EngineResult* result,
                                    std::string* why);
// Reads the document in the file at path: an empty or missing file is true
// with nothing known; one beyond kDocumentLimit is refused.
KJOBS_EXPORT bool ReadEngineResult(std::string const& path, EngineResult* result,
                                   std::string* why);
// The same for the file open at fd, read from its start (the offset stays).
KJOBS_EXPORT bool ReadEngineResultFrom(int fd, EngineResult* result, std::string* why);
// The document for result, with the members that are known.
KJOBS_EXPORT std::string EngineResultDocument(EngineResult const& result);
// 1234567 as "1.2 MiB", 512 as "512 B".
KJOBS_EXPORT std::string ShownBytes(long long bytes);

}  // namespace kjobs

#endif  // KJOBS_ENGINES_ENGINE_RESULT_H_
