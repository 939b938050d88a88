// kjobs-restic: the restic adapter. kjobs starts it for a session whose
// engine is "restic", with the job in its environment (adapter_support.h):
//   backup   restic backup of the selections with the excludes ("restic
//            init" first for a local repository folder that has none yet),
//            then "restic forget --prune" with the retention policy, if any;
//   restore  restic restore of KJOBS_SNAPSHOT (else the latest snapshot)
//            into the restore target;
//   compare  restic check of the repository.
// The password and any other restic setting come from the session's
// variables (RESTIC_PASSWORD, RESTIC_PASSWORD_FILE, ...). It writes the
// result document and exits with restic's status.
#include <nlohmann/json.hpp>

#include "adapters/adapter_support.h"

namespace {

using kjobs::EngineResult;
using kjobs::adapter::Job;
using kjobs::adapter::RunTool;
using kjobs::adapter::ToolEnd;
using kjobs::adapter::ToolRun;

std::vector<std::string> Restic(Job const& job, std::vector<std::string> const& words) {
  std::vector<std::string> argv = {"restic"};
  if (!job.repository.empty()) argv.insert(argv.end(), {"--repo", job.repository});
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The summary of "restic backup --json": the last line whose message_type
// is "summary".
void ReadSummary(std::string const& out, EngineResult* result) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    nlohmann::json const line = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!line.is_object() || line.value("message_type", "") != "summary") continue;
    result->snapshot = line.value("snapshot_id", "");
    result->filesNew = line.value("files_new", -1LL);
    result->filesTotal = line.value("total_files_processed", -1LL);
    result->bytesNew = line.value("data_added", -1LL);
    result->bytesTotal = line.value("total_bytes_processed", -1LL);
  }
}

int Backup(Job const& job, std::chrono::steady_clock::time_point started) {
  EngineResult result;
  if (job.paths.empty()) {
    return kjobs::adapter::Finish(job, result, 64, "session " + job.session + " selects nothing to back up", started);
  }
  if (kjobs::adapter::LocalRepository(job.repository) &&
      !kjobs::adapter::FileExists(job.repository + "/config")) {
    kjobs::adapter::Say(job, "making the repository " + job.repository);
    ToolEnd const made = RunTool({Restic(job, {"--quiet", "init"}), "", nullptr}, nullptr);
    if (made.status != 0) return kjobs::adapter::Finish(job, result, made.status, made.lastError, started);
  }
  std::vector<std::string> words = {"backup", "--json"};
  for (std::string const& pattern : job.excludes) words.insert(words.end(), {"--exclude", pattern});
  words.push_back("--");
  words.insert(words.end(), job.paths.begin(), job.paths.end());
  std::string out;
  ToolEnd const backup = RunTool({Restic(job, words), "", nullptr}, &out);
  ReadSummary(out, &result);
  if (backup.status != 0) return kjobs::adapter::Finish(job, result, backup.status, backup.lastError, started);
  std::vector<std::string> const keep = kjobs::adapter::KeepOptions(job);
  if (!keep.empty()) {
    std::vector<std::string> forget = {"--quiet", "forget", "--prune"};
    forget.insert(forget.end(), keep.begin(), keep.end());
    ToolEnd const kept = RunTool({Restic(job, forget), "", nullptr}, nullptr);
    if (kept.status != 0) return kjobs::adapter::Finish(job, result, kept.status, kept.lastError, started);
  }
  return kjobs::adapter::Finish(job, result, 0, "", started);
}

int Restore(Job const& job, std::chrono::steady_clock::time_point started) {
  EngineResult result;
  if (job.target.empty()) {
    return kjobs::adapter::Finish(job, result, 64,
                                  "session " + job.session +
                                      " has no restore target (restore-destination-path)",
                                  started);
  }
  std::string const snapshot = job.snapshot.empty() ? "latest" : job.snapshot;
  std::string out;
  ToolEnd const found = RunTool({Restic(job, {"snapshots", "--json", snapshot}), "", nullptr}, &out);
  if (found.status != 0) return kjobs::adapter::Finish(job, result, found.status, found.lastError, started);
  nlohmann::json const listed = nlohmann::json::parse(out, nullptr, false);
  if (!listed.is_array() || listed.empty() || !listed.back().is_object()) {
    return kjobs::adapter::Finish(job, result, 1, "no snapshot " + snapshot + " in the repository", started);
  }
  result.snapshot = listed.back().value("id", snapshot);
  ToolEnd const restored =
      RunTool({Restic(job, {"restore", result.snapshot, "--target", job.target}), "", nullptr}, nullptr);
  if (restored.status == 0) kjobs::adapter::CountTree(job.target, &result.filesTotal, &result.bytesTotal);
  return kjobs::adapter::Finish(job, result, restored.status, restored.lastError, started);
}

int Compare(Job const& job, std::chrono::steady_clock::time_point started) {
  ToolEnd const checked = RunTool({Restic(job, {"check"}), "", nullptr}, nullptr);
  return kjobs::adapter::Finish(job, EngineResult(), checked.status, checked.lastError, started);
}

}  // namespace

int main() {
  return kjobs::adapter::RunAdapter("restic", {Backup, Restore, Compare});
}
