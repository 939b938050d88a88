// MetricsFile: the agent's copy of the metrics document (metrics_text.h) in
// a file, for the node exporter's textfile collector, rewritten when the
// agent starts (Refresh), after each run ends or a firing is recorded
// missed, every refreshSeconds between (so that its heartbeat figures stay
// as fresh as the heartbeats: a file that stops changing is an agent that
// stopped), and once more at the stop (the destructor: the agent's
// heartbeat is gone by then, so the file no longer says it is up).
//
// Each rewrite is whole or not at all: the text goes to a temporary file in
// the same folder ("." NAME ".tmp-XXXXXX", so that a collector that reads
// only *.prom never sees it), which is synced and then renamed over the
// file; a reader sees the old document or the new one. The file is left
// readable by all (0644): the collector runs as a user of its own.
//
// Rewrites happen on a thread of the file's own, so that reading the profile
// and syncing the disk never hold up the agent's loop; asks that come while
// one is being written are served by one more. A rewrite that fails is
// logged (the same fault once until a rewrite succeeds again) and the agent
// runs on.
#ifndef KJOBS_APP_METRICS_FILE_H_
#define KJOBS_APP_METRICS_FILE_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "agent/agent_log.h"
#include "agent/agent_zone.h"
#include "agent/run_listener.h"
#include "app/agents_view.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// Replaces the file at path with text as described above; false with *error
// (naming the file and the call that failed) when it could not.
KJOBS_EXPORT bool ReplaceFileWhole(std::string const& path, std::string const& text,
                                   std::string* error);

struct KJOBS_EXPORT MetricsFileSettings {
  std::string path;
  QProfile* profile = nullptr;  // borrowed; one that may be called from several threads
  AgentZone zone;
  AgentsViewOptions look;
  AgentLog* log = nullptr;  // borrowed
  // Seconds since the epoch; the system's when empty.
  std::function<UnixTime()> clock;
  // The longest the file goes unwritten while the agent runs; 0: only at
  // the start, the runs' ends and the stop.
  long refreshSeconds = 60;
};

class KJOBS_EXPORT MetricsFile : public RunListener {
 public:
  explicit MetricsFile(MetricsFileSettings settings);
  // Writes the file the last time, then ends the thread.
  ~MetricsFile() override;
  MetricsFile(MetricsFile const&) = delete;
  MetricsFile& operator=(MetricsFile const&) = delete;

  // Asks for a rewrite; returns at once.
  void Refresh();
  // Waits until every rewrite asked for so far is done.
  void Drain();

  void RunStarted(RunHeard const&) override {}
  void RunEnded(RunHeard const&) override { Refresh(); }
  void FiringMissed(RunHeard const&) override { Refresh(); }

 private:
  void Work();
  void Write();

  MetricsFileSettings settings_;
  std::string lastError_;  // of the worker alone
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  unsigned long asked_ = 0;    // guarded by mutex_: rewrites asked for
  unsigned long written_ = 0;  // guarded by mutex_: of them, the ones served
  bool stop_ = false;          // guarded by mutex_
  std::thread worker_;
};

}  // namespace kjobs

#endif  // KJOBS_APP_METRICS_FILE_H_
