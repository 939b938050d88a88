// A virtual world for the agent's runtime: one clock (milliseconds, the
// wall clock an offset of the monotonic one, so that it can be set or the
// machine suspended), a waker that moves the clock straight to the next
// thing that happens, and processes that exist only as rows: each started
// command's output, length and end come from a behaviour the test gives.
// Things scripted at instants (an edit of the profile, a stop, a clock set)
// happen when the clock reaches them. Nothing sleeps; one thread (the
// memory store keeps no leases, so no journal thread reads the clock).
#ifndef KJOBS_TESTS_AGENT_FAKE_ENV_H_
#define KJOBS_TESTS_AGENT_FAKE_ENV_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_env.h"

namespace kjobs_test {

using kjobs::UnixTime;

// How a virtual command behaves.
struct Behaviour {
  long long lengthMs = 60000;
  int exitStatus = 0;
  std::string output;
  bool ignoresTerm = false;   // only SIGKILL ends it
  long long holdsAfterMs = 0; // a process it left keeps its exclusive name this long after its end
};

class FakeWorld : public kjobs::Clock, public kjobs::Waker, public kjobs::Spawner {
 public:
  struct Started {
    kjobs::SpawnRequest request;
    UnixTime at = 0;
    std::string Env(std::string const& name) const;  // "" when not set
  };

  // Sets both clocks to wall instant at (a start after downtime).
  void Jump(UnixTime at);
  // From now, the waker returns nothing new once the clock reaches until.
  void RunUntil(UnixTime until) { until_ = until * 1000; }
  bool AtEnd() const { return monoMs_ >= until_ - offsetMs_; }
  // At wall instant at: what happens, and what the waker then says.
  void At(UnixTime at, kjobs::Wake wake, std::function<void()> happen = nullptr);
  // The wall clock moves by seconds at wall instant at (set; the monotonic
  // clock goes on); with suspend the machine sleeps that long instead
  // (nothing runs, no clock-change notice).
  void SetClockAt(UnixTime at, long long seconds, bool suspend);
  // The next wait says stop.
  void AskStop() { stop_ = true; }
  // Every process ends by SIGKILL (its agent died).
  void KillAll();

  std::function<Behaviour(kjobs::SpawnRequest const&)> behaviour;
  std::vector<Started> started;
  std::vector<std::pair<std::string, int>> signals;  // exclusive name of the target, signal

  UnixTime Now() override;
  long long MonotonicMs() override { return monoMs_; }
  kjobs::Wake Wait(std::optional<UnixTime> at, long long withinMs) override;
  kjobs::SpawnResult Start(kjobs::SpawnRequest const& request, kjobs::OutputSink* sink, Id* id,
                           std::string* error) override;
  void Signal(Id id, int signal) override;
  bool Ended(Id id, kjobs::ProcessEnd* end) override;

 private:
  struct Process {
    std::string exclusive;
    long long endMs = 0;  // monotonic
    kjobs::ProcessEnd end;
    bool ignoresTerm = false;
    long long holdsAfterMs = 0;
  };
  struct Scripted {
    long long monoMs;
    kjobs::Wake wake;
    std::function<void()> happen;
    long long setSeconds = 0;
    bool suspend = false;
  };

  long long monoMs_ = 0;
  long long offsetMs_ = 0;  // wall = monotonic + offset
  long long until_ = 0;     // wall ms
  bool stop_ = false;
  std::vector<Scripted> script_;
  std::map<Id, Process> processes_;
  std::map<std::string, long long> heldUntil_;  // exclusive names left held, to monotonic ms
  Id next_ = 1;
};

}  // namespace kjobs_test

#endif  // KJOBS_TESTS_AGENT_FAKE_ENV_H_
