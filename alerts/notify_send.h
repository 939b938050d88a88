// Delivering one notice to one target: a program run without a shell, the
// notice's facts in its environment, within a time limit; a webhook's JSON
// POST; a health-check ping (GET URL/start at a run's start, URL on success,
// URL/fail on failure, each with ?rid=RUN_ID, the Healthchecks convention);
// a mail through `sendmail -t`. Webhooks and pings are tried up to
// DeliveryOptions::attempts times, waiting backoffMs, then twice that, in
// between; a program or a mail once (a second try could do twice what the
// first did). Blocks for as long as that takes: the notifier calls it on a
// thread of its own.
#ifndef KJOBS_ALERTS_NOTIFY_SEND_H_
#define KJOBS_ALERTS_NOTIFY_SEND_H_

#include <functional>
#include <string>
#include <vector>

#include "alerts/notice.h"
#include "alerts/notify_targets.h"
#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT DeliveryOptions {
  // The environment a notify command and sendmail start from ("NAME=value").
  std::vector<std::string> environment;
  long commandTimeoutSeconds = 60;  // a program's (and sendmail's) time limit
  long httpTimeoutSeconds = 10;     // each request's
  int attempts = 3;                 // of a webhook or ping
  long long backoffMs = 1000;       // before the second attempt; doubled for each further one
  // How the waits between attempts pass; a real sleep when empty.
  std::function<void(long long ms)> sleep;
};

struct KJOBS_EXPORT DeliveryOutcome {
  bool delivered = false;
  bool skipped = false;  // nothing to send for this happening (a ping's "recovered" twin)
  int attempts = 0;
  std::string error;     // the last attempt's, when not delivered
};

// The URL a ping target is sent for happening, or "" when the happening
// sends none.
KJOBS_EXPORT std::string PingUrl(std::string const& base, std::string const& happening,
                                 std::string const& runId);

KJOBS_EXPORT DeliveryOutcome Deliver(NotifyTarget const& target, Notice const& notice,
                                     DeliveryOptions const& options);

}  // namespace kjobs

#endif  // KJOBS_ALERTS_NOTIFY_SEND_H_
