// Runs as the command shows them (run_text.h).
#include "cli/run_text.h"

#include "engines/engine_result.h"

namespace kjobs {

// A negative figure means the engine did not report it, while zero is shown: a total of 1 with 0
// new gives "1 file (0 new)".
std::string RunFigures(RunEntry const& entry) {
  std::string figures;
  if (entry.filesTotal >= 0) {
    figures = std::to_string(entry.filesTotal) + (entry.filesTotal == 1 ? " file" : " files");
    if (entry.filesNew >= 0) figures += " (" + std::to_string(entry.filesNew) + " new)";
  } else if (entry.filesNew >= 0) {
    figures = std::to_string(entry.filesNew) + " new files";
  }
  std::string bytes;
  if (entry.bytesTotal >= 0) {
    bytes = ShownBytes(entry.bytesTotal);
    if (entry.bytesNew >= 0) bytes += " (" + ShownBytes(entry.bytesNew) + " new)";
  } else if (entry.bytesNew >= 0) {
    bytes = ShownBytes(entry.bytesNew) + " new";
  }
  // The comma appears only when there are file figures before the bytes.
  if (!bytes.empty()) figures += (figures.empty() ? "" : ", ") + bytes;
  return figures;
}

std::string ShownSnapshot(std::string const& snapshot) {
  // 64 lowercase hex digits are the form of a full restic id; a snapshot of any other form is
  // shown whole.
  bool const hex = snapshot.size() == 64 &&
                   snapshot.find_first_not_of("0123456789abcdef") == std::string::npos;
  return hex ? snapshot.substr(0, 8) : snapshot;
}

// Units are cut off, not rounded: 59999 gives "59s", and 93784000, which is 93784 seconds or 26
// full hours, gives "1 day 2h". A negative span stays in milliseconds.
std::string ShownSpan(long long milliseconds) {
  long long const s = milliseconds / 1000;
  if (milliseconds < 1000) return std::to_string(milliseconds) + "ms";
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "min " + std::to_string(s % 60) + "s";
  if (s < 86400) return std::to_string(s / 3600) + "h " + std::to_string(s / 60 % 60) + "min";
  return std::to_string(s / 86400) + (s < 2 * 86400 ? " day " : " days ") +
         std::to_string(s / 3600 % 24) + "h";
}

}  // namespace kjobs
