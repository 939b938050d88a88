// The system's spawner of the agent's seams (agent_env.h), for `kjobs
// agent` and `kjobs run`:
//   SystemSpawner  a command started by a child that shares the agent's
//                  memory until its exec (clone with CLONE_VM | CLONE_VFORK:
//                  nothing of the agent is copied, whatever its size): a
//                  process group of its own, every signal at its default and
//                  none blocked, SIGKILL when the thread that started it ends
//                  (PR_SET_PDEATHSIG), an exclusive name
//                  held by flock(2) on a file of the user's runtime folder,
//                  inherited by the command, the file removed once
//                  nothing holds it; a thread per command carries its
//                  output and learns its end, and what is left of its group
//                  then is killed;
//   HoldFolder     the folder of those files.
#ifndef KJOBS_AGENT_SYSTEM_SPAWNER_H_
#define KJOBS_AGENT_SYSTEM_SPAWNER_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/agent_env.h"
#include "agent/agent_signals.h"
#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT SystemSpawner : public Spawner {
 public:
  // doorbell (borrowed) rings whenever a command ends.
  explicit SystemSpawner(Doorbell* doorbell) : doorbell_(doorbell) {}
  // Kills the groups of the commands still running and waits for them.
  ~SystemSpawner() override;

  // To be called from a thread that lives as long as the commands may:
  // its end kills them.
  SpawnResult Start(SpawnRequest const& request, OutputSink* sink, Id* id,
                    std::string* error) override;
  void Signal(Id id, int signal) override;
  bool Ended(Id id, ProcessEnd* end) override;

  // For tests, set before the first Start: reaped is called with a
  // command's pid right after it is reaped, signalled with a group's id just
  // before Signal sends it a signal.
  struct Probe {
    std::function<void(pid_t)> reaped;
    std::function<void(pid_t)> signalled;
  };
  void SetProbe(Probe probe) { probe_ = std::move(probe); }

 private:
  struct Process {
    pid_t pid = -1;
    int output = -1;  // the read end of its output
    OutputSink* sink = nullptr;
    std::string holdPath;  // its exclusive name's file, removed at its end; or ""
    std::thread carrier;
    bool done = false;  // guarded by mutex_
    ProcessEnd end;
  };
  void Carry(Process* process);

  Doorbell* doorbell_;
  std::mutex spawning_;            // held from the clone to the child's exec
  void* childStack_ = nullptr;     // guarded by spawning_: the top of the child's stack
  std::mutex mutex_;
  std::map<Id, std::unique_ptr<Process>> processes_;
  Id next_ = 1;
  Probe probe_;
};

// The folder of the files that hold exclusive names: $XDG_RUNTIME_DIR/kjobs,
// else /tmp/kjobs-UID; made (mode 0700) when missing, and refused when it
// is not a folder of this user's or when its mode gives others any access.
KJOBS_EXPORT bool HoldFolder(std::string* folder, std::string* error);

}  // namespace kjobs

#endif  // KJOBS_AGENT_SYSTEM_SPAWNER_H_
