// Where an event's run policy is kept: kjobs' own rows beside the schedule,
// keyed by the event's number, so that the schedule's own sections stay as
// every other host reads them. An event keeps its number through every
// edit and a session's rename, so its policy stays with it; the edits of
// app/event_edits.h write it in the event's commit and remove it with the
// event.
//
// Rows (TAB between the levels), each only when it differs from the default:
//   "kjobs" TAB "Run Policy" TAB n   "Retry" (count), "Retry Delay",
//       "Retry Backoff", "Time Limit", "Jitter", "Catch Up Within" (each a
//       duration as run_policy.h writes it), "Overlap" (skip|queue|replace),
//       "Window" (HH:MM-HH:MM), "When Available" (conditions as
//       run_conditions.h writes them), "Wait Limit" (a duration).
// A value that does not read (another host's, or a damaged one) reads as
// the default of its field: a policy can only make a run do more than
// today's, never stop one from being run.
#ifndef KJOBS_AGENT_RUN_POLICY_STORE_H_
#define KJOBS_AGENT_RUN_POLICY_STORE_H_

#include <map>

#include "agent/run_policy.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// Replaces the stored policy of event number with policy (none stored for
// the default). Does not flush: the caller's commit makes it last.
KJOBS_EXPORT unsigned long WriteRunPolicy(QProfile* profile, unsigned long number,
                                          RunPolicy const& policy);
// Removes the policy of event number (none stored is not a failure). Does
// not flush.
KJOBS_EXPORT unsigned long ForgetRunPolicy(QProfile* profile, unsigned long number);
// The policy of event number; the default when none is stored.
KJOBS_EXPORT RunPolicy ReadRunPolicy(QProfile* profile, unsigned long number);
// Every stored policy by event number, each as ReadRunPolicy reads it (an
// event not in it has the default): the events' sections listed once and
// only those read, so a view of many events pays for the policies stored.
// kProfileOk, or the listing's status when it failed.
KJOBS_EXPORT unsigned long ReadRunPolicies(QProfile* profile,
                                           std::map<unsigned long, RunPolicy>* policies);

// What an event's policy takes from the profile where it sets nothing:
//   "kjobs" TAB "Run Policy Defaults"   "Catch Up Within" (a duration)
struct KJOBS_EXPORT PolicyDefaults {
  std::optional<Seconds> catchUpWithin;
  bool operator==(PolicyDefaults const& other) const {
    return catchUpWithin == other.catchUpWithin;
  }
};
KJOBS_EXPORT PolicyDefaults ReadPolicyDefaults(QProfile* profile);
// Replaces them (none stored for an empty value). Does not flush.
KJOBS_EXPORT unsigned long WritePolicyDefaults(QProfile* profile, PolicyDefaults const& defaults);
// policy with what it does not set taken from defaults: the policy the
// agent applies.
KJOBS_EXPORT RunPolicy WithDefaults(RunPolicy policy, PolicyDefaults const& defaults);

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_POLICY_STORE_H_
