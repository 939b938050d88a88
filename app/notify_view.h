// The notification targets of a profile and the notices that could not be
// delivered, read together for a listing; and the target that a front end's
// choices make (one destination, its happenings), checked before it is
// stored; and the test notice sent to one stored target. Data only: a front
// end words and lays them out.
#ifndef KJOBS_APP_NOTIFY_VIEW_H_
#define KJOBS_APP_NOTIFY_VIEW_H_

#include <string>
#include <vector>

#include "agent/agent_zone.h"
#include "alerts/notify_failures.h"
#include "alerts/notify_send.h"
#include "alerts/notify_targets.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct NotifyView {
  std::vector<NotifyTarget> targets;    // in creation order
  std::vector<NotifyFailure> failures;  // oldest first
};

// The targets and the kept failures of store. A failed read is kReadFailed:
// subject kNotifyTarget (no name) for the targets, kProfile for the failures.
KJOBS_EXPORT AppStatus ReadNotifyView(QProfile* store, NotifyView* view);

// What a front end was given for a new target: exactly one of program,
// webhook, ping and email; arguments only with a program; headers only with
// a webhook or a ping; on empty for the default.
struct NotifyTargetRequest {
  std::string name;
  std::string on;
  std::string program;
  std::vector<std::string> arguments;
  std::string webhook;
  std::vector<std::string> headers;
  std::string ping;
  std::string email;
};

// The target of request into *target, its headers' values and a webhook's
// or a ping's URL sealed (notify_targets.h), or false with *why saying
// which choice is wrong (the choices, --on, or NotifyTargetProblem) or, with
// *noKey (when not null) true, that this machine has no usable key to seal
// them with. A ping hears every happening by default, the others failure,
// missed and timed-out.
KJOBS_EXPORT bool MakeNotifyTarget(NotifyTargetRequest const& request, NotifyTarget* target,
                                   std::string* why, bool* noKey = nullptr);

// `notify test`: a test notice to the target of store called name, sent
// now (nothing journaled), its outcome in *sent. kNotFound (subject
// kNotifyTarget, name) when no target is called so; kUnusable (the same
// subject) with *problem saying why, nothing sent, when the stored target
// cannot be used; kReadFailed when the targets cannot be read. A delivery
// that failed is kOk with sent->delivered false.
struct NotifyTestFacts {
  std::string profileName;  // as the notice names the profile
  std::string machine;
  AgentZone zone;           // of the notice's instants
  DeliveryOptions delivery;
};
KJOBS_EXPORT AppStatus SendNotifyTest(QProfile* store, std::string const& name,
                                      NotifyTestFacts const& facts, DeliveryOutcome* sent,
                                      std::string* problem);

}  // namespace kjobs

#endif  // KJOBS_APP_NOTIFY_VIEW_H_
