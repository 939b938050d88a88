// The agent's reach into the system, as three seams the runtime is handed
// (the way a storage engine is handed an environment for time and threads):
//   Clock    now, as an instant, and a clock that never jumps, for spans;
//   Waker    a sleep until an instant, a span, or a change that matters;
//   Spawner  commands started in a process group of their own, signalled,
//            and their ends learnt without blocking;
// and what a run waits for, asked of a ConditionProbe (run_conditions.h).
// The command gives the system's (timerfd, inotify, signalfd, clone and exec;
// system_clock_waker.h, system_spawner.h); the tests give a virtual clock and
// processes that exist only in a table (tests/agent/fake_env.h), and the
// runtime above runs unchanged on either.
#ifndef KJOBS_AGENT_AGENT_ENV_H_
#define KJOBS_AGENT_AGENT_ENV_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/planner.h"
#include "agent/run_conditions.h"
#include "outside/export.h"

namespace kjobs {

// Read from any thread (the journal renews its leases on a thread of its
// own) unless the host keeps to one.
class KJOBS_EXPORT Clock {
 public:
  virtual ~Clock();
  // The wall clock, in whole seconds since the epoch. It may jump.
  virtual UnixTime Now() = 0;
  // Milliseconds from an arbitrary origin, never set back: for spans.
  virtual long long MonotonicMs() = 0;
};

// Why a wait ended, beyond the time it was given: any of these at once.
struct KJOBS_EXPORT Wake {
  bool clockChanged = false;    // the wall clock was set or the machine resumed
  // The schedule, its sessions or the zone may have changed: the change
  // counter is read, and the events it names; when it has not moved (a
  // write it does not record), everything.
  bool profileChanged = false;
  // With profileChanged: only a write the counter records can have been
  // made (its poll saw it move): when it has not moved, nothing is read.
  bool counted = false;
  // Everything is read again, whatever the counter says (SIGHUP).
  bool readAll = false;
  bool stop = false;            // asked to stop
};

class KJOBS_EXPORT Waker {
 public:
  virtual ~Waker();
  // Sleeps until the wall clock reaches at (when given), withinMs of the
  // monotonic clock have passed (when 0 or more), a process of the spawner
  // ended, or something the Wake names happened. May return early for no
  // reason; the caller looks at the clock and the processes after each
  // return.
  virtual Wake Wait(std::optional<UnixTime> at, long long withinMs) = 0;
};

// Bytes of a command's standard output and error as they come. Called from
// any thread, one call at a time, until the process's end is learnt.
class KJOBS_EXPORT OutputSink {
 public:
  virtual ~OutputSink();
  virtual void Add(char const* bytes, std::size_t size) = 0;
};

struct KJOBS_EXPORT SpawnRequest {
  std::vector<std::string> argv;         // the program (looked up in PATH) and its arguments
  std::vector<std::string> environment;  // the whole environment, "NAME=value" each
  // When not empty: a name that only one process tree on the machine holds
  // at a time. The started tree holds it until its last process that
  // inherited it is gone, even beyond the life of the agent that started it.
  std::string exclusive;
  // When >= 0: a descriptor of the caller's that the command gets open at
  // the same number (the engine's result file); every other one above 2 is
  // closed.
  int inherit = -1;
};

struct KJOBS_EXPORT ProcessEnd {
  int exitStatus = -1;  // the status it exited with; -1 when a signal ended it
  int signal = 0;       // the signal that ended it; 0 when it exited
};

enum class SpawnResult {
  kStarted,
  kBusy,    // another process tree holds the request's exclusive name: nothing started
  kFailed,  // nothing started; the error says why
};

class KJOBS_EXPORT Spawner {
 public:
  using Id = std::uint64_t;
  virtual ~Spawner();
  // Starts request in a process group of its own, standard input
  // /dev/null, standard output and error to sink, every signal at its
  // default and none blocked. sink is borrowed until Ended says the end.
  virtual SpawnResult Start(SpawnRequest const& request, OutputSink* sink, Id* id,
                            std::string* error) = 0;
  // Sends signal to the process group of id (one not ended yet).
  virtual void Signal(Id id, int signal) = 0;
  // Whether id has ended and all its output has reached its sink; then *end
  // says how, what is left of its group was stopped, and id is forgotten.
  virtual bool Ended(Id id, ProcessEnd* end) = 0;
};

// What the runtime is handed; every pointer borrowed.
struct KJOBS_EXPORT AgentEnv {
  Clock* clock = nullptr;
  Waker* waker = nullptr;
  Spawner* spawner = nullptr;
  // Whether a run's conditions hold; none: every condition holds.
  ConditionProbe* conditions = nullptr;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_ENV_H_
