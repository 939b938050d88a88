// What the command shows of runs: a span in the words people read, what an
// engine reported of a run, and a snapshot's short form.
#ifndef KJOBS_CLI_RUN_TEXT_H_
#define KJOBS_CLI_RUN_TEXT_H_

#include <string>

#include "agent/journal.h"

namespace kjobs {

// What the engines reported for a run, as history shows it: "2 files (1
// new), 1.2 MiB (3.4 KiB new)"; "" when none reported.
std::string RunFigures(RunEntry const& entry);
// The snapshot of a run as shown: a restic id cut to its short form.
std::string ShownSnapshot(std::string const& snapshot);

// A span as people read it: "120ms", "42s", "5min 3s", "14h 20min", "3 days 13h".
std::string ShownSpan(long long milliseconds);

}  // namespace kjobs

#endif  // KJOBS_CLI_RUN_TEXT_H_
