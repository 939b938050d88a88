// What the restic and borg adapters share: the job as kjobs hands it over in
// the environment (KJOBS_OPERATION, KJOBS_REPOSITORY, KJOBS_PATHS, ...), running
// the tool without a shell while its output is read, the keep options, the
// result document, and the main that dispatches the operation.
//
// An adapter's standard error goes to the agent's log line by line; what it
// reports is the tool's own text, never a variable's value.
#ifndef KJOBS_ADAPTERS_ADAPTER_SUPPORT_H_
#define KJOBS_ADAPTERS_ADAPTER_SUPPORT_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engines/engine_result.h"

namespace kjobs::adapter {

struct Job {
  std::string tool;       // "restic" or "borg"
  std::string session;
  std::string operation;  // backup, restore, compare
  std::string repository;
  std::vector<std::string> paths;
  std::vector<std::string> excludes;
  long keepDaily = 0;
  long keepWeekly = 0;
  long keepMonthly = 0;
  std::string target;
  std::string snapshot;
  std::string resultFile;
};

// The job from the environment.
Job ReadJob(std::string const& tool);

// How a tool's run ended, and the last line it wrote to standard error.
struct ToolEnd {
  int status = 0;  // its exit status; 128 + signal; 127 not started
  std::string lastError;
};

struct ToolRun {
  std::vector<std::string> argv;
  std::string folder;  // where it runs; "" ours
  // Each line of its standard error; returns the line to pass on to ours
  // and to keep as the last error ("" for neither). Null: every line as is.
  std::function<std::string(std::string const&)> errorLine;
};

// Runs the tool, standard input /dev/null; *out (not null) receives its
// standard output whole, a null out passes it on to our standard error.
ToolEnd RunTool(ToolRun const& run, std::string* out);

// Whether the repository is a folder of this machine (no "scheme:" and no
// "host:" before it), so that an adapter may make it on the first backup.
bool LocalRepository(std::string const& repository);
bool FileExists(std::string const& path);

// The files and bytes of the regular files below folder.
void CountTree(std::string const& folder, long long* files, long long* bytes);

// The tool's keep options for each of the job's counts above 0
// ("--keep-daily" N, ...); empty when the job keeps nothing, so prunes nothing.
std::vector<std::string> KeepOptions(Job const& job);

// Ends the adapter: writes the result document (with error when status is
// not 0) and returns status for main to return. A failing status with no
// error line takes fallback.
int Finish(Job const& job, EngineResult result, int status, std::string const& error,
           std::chrono::steady_clock::time_point started);

// Says line on standard error, prefixed with the tool's adapter name.
void Say(Job const& job, std::string const& line);

// What an adapter does for each operation: ends with Finish.
using Operation = int (*)(Job const& job, std::chrono::steady_clock::time_point started);
struct Operations {
  Operation backup;
  Operation restore;
  Operation compare;
};

// An adapter's main: reads the job for tool and runs its operation; one of
// no known name ends with status 64.
int RunAdapter(std::string const& tool, Operations const& operations);

}  // namespace kjobs::adapter

#endif  // KJOBS_ADAPTERS_ADAPTER_SUPPORT_H_
