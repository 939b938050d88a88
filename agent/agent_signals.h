// The signals of `kjobs agent` and `kjobs run`, read through a signalfd
// (blocked in every thread, so that no thread is interrupted by them), and
// the doorbell by which the threads that carry commands say one ended.
#ifndef KJOBS_AGENT_AGENT_SIGNALS_H_
#define KJOBS_AGENT_AGENT_SIGNALS_H_

#include <signal.h>

#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT AgentSignals {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP and ignores SIGPIPE; call before any
  // thread starts. The mask is restored at destruction.
  AgentSignals();
  ~AgentSignals();
  AgentSignals(AgentSignals const&) = delete;
  AgentSignals& operator=(AgentSignals const&) = delete;

  int fd() const { return fd_; }
  // The next pending signal, 0 when none.
  int Take();

 private:
  int fd_ = -1;
  sigset_t old_;
};

// An eventfd that threads post to when they end; the waiting side polls it.
class KJOBS_EXPORT Doorbell {
 public:
  Doorbell();
  ~Doorbell();
  Doorbell(Doorbell const&) = delete;
  Doorbell& operator=(Doorbell const&) = delete;
  int fd() const { return fd_; }
  void Ring();
  void Drain();

 private:
  int fd_ = -1;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_SIGNALS_H_
