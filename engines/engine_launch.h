// What starting a session's engine takes beyond the run's own environment,
// and what it leaves: the program (an adapter for restic and borg, the
// session's program, or the run's command), the variables the engine gets
// (the settings as KJOBS_... names, the session's variables, its secrets
// decrypted), a private result file named by KJOBS_RESULT_FILE, and the
// result document read back after the engine ended.
//
// The result file has no name in any folder (a memory file the engine
// inherits open; KJOBS_RESULT_FILE is its /dev/fd/N path), so no way a run
// can end, the agent's SIGKILL among them, leaves one behind.
//
// The adapters are kjobs-restic and kjobs-borg in libexec/kjobs/ beside the
// library's lib/ folder (the build tree has the same shape), else in the
// folder the build installs them to.
//
// The only clear text of a secret is in environment(), for the spawn that
// starts the engine; the launch wipes it when destroyed.
#ifndef KJOBS_ENGINES_ENGINE_LAUNCH_H_
#define KJOBS_ENGINES_ENGINE_LAUNCH_H_

#include <string>
#include <vector>

#include "engines/engine_result.h"
#include "engines/engine_settings.h"
#include "outside/export.h"

namespace kjobs {

// One session's run as its engine needs it.
struct KJOBS_EXPORT EngineJob {
  std::string session;
  std::string operation;                // backup, restore or compare
  std::vector<std::string> selections;  // the session's selected paths
  std::string restoreTarget;            // the restore destination path; "" none
  EngineSettings settings;
};

// The program of a known engine's adapter ("restic": .../kjobs-restic), ""
// for any other engine.
KJOBS_EXPORT std::string AdapterProgram(std::string const& engine);
// Why settings' engine cannot start on this machine ("restic is not
// installed", an adapter that is not there), or "" when it can or the
// engine is a program (which the start itself reports). path is the PATH
// the engine would have.
KJOBS_EXPORT std::string EngineMissing(EngineSettings const& settings, std::string const& path);
// Why program (a path, or a name looked up along path) cannot be started
// ("backup-engine is not found"), or "" when it can.
KJOBS_EXPORT std::string ProgramMissing(std::string const& program, std::string const& path);

class KJOBS_EXPORT EngineLaunch {
 public:
  EngineLaunch() = default;
  // Wipes the environment's secrets and closes the result file.
  ~EngineLaunch();
  EngineLaunch(EngineLaunch const&) = delete;
  EngineLaunch& operator=(EngineLaunch const&) = delete;

  // Readies job's start. runCommand is the run's own command (the words
  // after "--" or KJOBS_ENGINE; may be empty), taken when the session names
  // no engine; inherited is the environment the engine would otherwise get
  // (NAME=VALUE), where PATH is looked up. False when nothing may start:
  // failure() then says why in one line, exitStatus() is the run's status
  // for it (127 an engine that cannot be found, 78 a secret this machine's
  // key file cannot decrypt, 64 a selection the adapters cannot take). A
  // result file that cannot be made leaves KJOBS_RESULT_FILE out.
  bool Prepare(EngineJob const& job, std::vector<std::string> const& runCommand,
               std::vector<std::string> const& inherited);

  std::vector<std::string> const& command() const { return command_; }
  // The result file's descriptor, which the engine must inherit at the same
  // number (close-on-exec here); -1 without one.
  int resultDescriptor() const { return resultFd_; }
  // NAME=VALUE to set over the inherited environment, in order.
  std::vector<std::string> const& environment() const { return environment_; }
  std::string const& failure() const { return failure_; }
  // Wipes environment(), once the engine has its copy.
  void ForgetEnvironment();
  int exitStatus() const { return exitStatus_; }

  // After the engine ended: its result document, if it wrote one. False,
  // with *why, for a document that cannot be read (the run's result stands).
  bool Finish(EngineResult* result, std::string* why);

 private:
  bool Fail(int status, std::string line);

  std::vector<std::string> command_;
  std::vector<std::string> environment_;
  int resultFd_ = -1;
  std::string failure_;
  int exitStatus_ = 0;
};

}  // namespace kjobs

#endif  // KJOBS_ENGINES_ENGINE_LAUNCH_H_
