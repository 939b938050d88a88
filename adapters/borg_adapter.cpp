// kjobs-borg: the borg adapter. kjobs starts it for a session whose engine
// is "borg", with the job in its environment (adapter_support.h):
//   backup   borg create of the selections with the excludes into an archive
//            named after the session and the moment ("borg init" first for
//            a local repository folder that has none yet: repokey
//            encryption with a passphrase, none without), then borg prune
//            (and compact) of the session's archives with the retention
//            policy, if any;
//   restore  borg extract of KJOBS_SNAPSHOT (else the session's latest
//            archive) inside the restore target;
//   compare  borg check of the repository.
// The passphrase and any other borg setting come from the session's
// variables (BORG_PASSPHRASE, BORG_RSH, ...). borg runs with --log-json so
// that its messages are read, not guessed at; they reach the agent's log as
// plain lines. It writes the result document and exits with borg's status.
#include <nlohmann/json.hpp>

#include "adapters/adapter_support.h"

namespace {

using kjobs::EngineResult;
using kjobs::adapter::Job;
using kjobs::adapter::RunTool;
using kjobs::adapter::ToolEnd;
using kjobs::adapter::ToolRun;

std::vector<std::string> Borg(std::vector<std::string> const& words) {
  std::vector<std::string> argv = {"borg"};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The archives kjobs makes for one session begin with this.
std::string ArchivePrefix(Job const& job) {
  std::string prefix;
  for (char c : job.session) {
    bool const plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    prefix += plain ? c : '_';
  }
  return (prefix.empty() ? "kjobs" : prefix) + "-";
}

// One line of borg's --log-json output, as the line to show ("" none);
// counts the files it says it added.
struct LogReader {
  long long added = 0;
  std::string operator()(std::string const& line) {
    nlohmann::json const message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) return line;
    std::string const type = message.value("type", "");
    if (type == "file_status") {
      if (message.value("status", "") == "A") ++added;
      return std::string();
    }
    if (type == "log_message") return message.value("message", std::string());
    return std::string();  // progress
  }
};

ToolEnd Run(std::vector<std::string> const& words, std::string* out, LogReader* reader = nullptr,
            std::string const& folder = "") {
  LogReader local;
  LogReader* const used = reader != nullptr ? reader : &local;
  return RunTool({Borg(words), folder, [used](std::string const& line) { return (*used)(line); }}, out);
}

int Backup(Job const& job, std::chrono::steady_clock::time_point started) {
  EngineResult result;
  if (job.paths.empty()) {
    return kjobs::adapter::Finish(job, result, 64, "session " + job.session + " selects nothing to back up", started);
  }
  if (job.repository.empty()) {
    return kjobs::adapter::Finish(job, result, 64, "session " + job.session + " names no repository", started);
  }
  if (kjobs::adapter::LocalRepository(job.repository) &&
      !kjobs::adapter::FileExists(job.repository + "/config")) {
    kjobs::adapter::Say(job, "making the repository " + job.repository);
    bool const secret = std::getenv("BORG_PASSPHRASE") != nullptr || std::getenv("BORG_PASSCOMMAND") != nullptr;
    ToolEnd const made = Run({"--log-json", "init", "--encryption", secret ? "repokey" : "none", job.repository}, nullptr);
    if (made.status != 0) return kjobs::adapter::Finish(job, result, made.status, made.lastError, started);
  }
  std::vector<std::string> words = {"--log-json", "create", "--json", "--list", "--filter", "A"};
  for (std::string const& pattern : job.excludes) words.insert(words.end(), {"--exclude", pattern});
  words.push_back(job.repository + "::" + ArchivePrefix(job) + "{utcnow:%Y-%m-%dT%H:%M:%S.%f}");
  words.insert(words.end(), job.paths.begin(), job.paths.end());
  std::string out;
  LogReader reader;
  ToolEnd const made = Run(words, &out, &reader);
  nlohmann::json const report = nlohmann::json::parse(out, nullptr, false);
  if (report.is_object() && report.contains("archive") && report["archive"].is_object()) {
    nlohmann::json const& archive = report["archive"];
    result.snapshot = archive.value("name", "");
    if (archive.contains("stats") && archive["stats"].is_object()) {
      nlohmann::json const& stats = archive["stats"];
      result.filesTotal = stats.value("nfiles", -1LL);
      result.bytesTotal = stats.value("original_size", -1LL);
      result.bytesNew = stats.value("deduplicated_size", -1LL);
      result.filesNew = reader.added;
    }
  }
  if (made.status != 0) return kjobs::adapter::Finish(job, result, made.status, made.lastError, started);
  std::vector<std::string> const keep = kjobs::adapter::KeepOptions(job);
  if (!keep.empty()) {
    std::vector<std::string> prune = {"--log-json", "prune", "--glob-archives", ArchivePrefix(job) + "*"};
    prune.insert(prune.end(), keep.begin(), keep.end());
    prune.push_back(job.repository);
    ToolEnd kept = Run(prune, nullptr);
    if (kept.status == 0) kept = Run({"--log-json", "compact", job.repository}, nullptr);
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
  if (job.repository.empty()) {
    return kjobs::adapter::Finish(job, result, 64, "session " + job.session + " names no repository", started);
  }
  std::string archive = job.snapshot;
  if (archive.empty()) {
    std::string out;
    ToolEnd const listed = Run({"--log-json", "list", "--json", "--last", "1", job.repository}, &out);
    if (listed.status != 0) return kjobs::adapter::Finish(job, result, listed.status, listed.lastError, started);
    nlohmann::json const report = nlohmann::json::parse(out, nullptr, false);
    if (report.is_object() && report.contains("archives") && report["archives"].is_array() &&
        !report["archives"].empty() && report["archives"].back().is_object()) {
      archive = report["archives"].back().value("name", "");
    }
    if (archive.empty()) {
      return kjobs::adapter::Finish(job, result, 1, "no archive in the repository " + job.repository, started);
    }
  }
  result.snapshot = archive;
  ToolEnd const extracted =
      Run({"--log-json", "extract", job.repository + "::" + archive}, nullptr, nullptr, job.target);
  if (extracted.status == 0) kjobs::adapter::CountTree(job.target, &result.filesTotal, &result.bytesTotal);
  return kjobs::adapter::Finish(job, result, extracted.status, extracted.lastError, started);
}

int Compare(Job const& job, std::chrono::steady_clock::time_point started) {
  if (job.repository.empty()) {
    return kjobs::adapter::Finish(job, EngineResult(), 64, "session " + job.session + " names no repository", started);
  }
  ToolEnd const checked = Run({"--log-json", "check", job.repository}, nullptr);
  return kjobs::adapter::Finish(job, EngineResult(), checked.status, checked.lastError, started);
}

}  // namespace

int main() {
  return kjobs::adapter::RunAdapter("borg", {Backup, Restore, Compare});
}
