// The stored run policies (run_policy_store.h).
#include "agent/run_policy_store.h"

#include <cstdio>
#include <string>

#include "agent/event_rows_internal.h"

namespace kjobs {

namespace {

// Keeps each event's run policy, and the profile-wide defaults, as text rows in profile sections.
// Writing clears the section and then puts only what differs from a default RunPolicy; reading
// starts from such a default and overlays the rows that parse. The two sides share these key names
// and the text forms of run_policy.h, so changing a key or a format cuts off rows already stored.
constexpr char kRetry[] = "Retry";
constexpr char kRetryDelay[] = "Retry Delay";
constexpr char kRetryBackoff[] = "Retry Backoff";
constexpr char kTimeLimit[] = "Time Limit";
constexpr char kJitter[] = "Jitter";
constexpr char kOverlap[] = "Overlap";
constexpr char kCatchUpWithin[] = "Catch Up Within";
constexpr char kWindow[] = "Window";
constexpr char kWhenAvailable[] = "When Available";
constexpr char kWaitLimit[] = "Wait Limit";

// One section per event number. The part before the number must stay the same as the name
// ReadRunPolicies passes, or listed policies would no longer be found.
std::string Section(unsigned long number) { return "kjobs\tRun Policy\t" + std::to_string(number); }

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

constexpr char kDefaultsSection[] = "kjobs\tRun Policy Defaults";

}  // namespace

PolicyDefaults ReadPolicyDefaults(QProfile* profile) {
  PolicyDefaults defaults;
  QString text;
  Seconds seconds = 0;
  // The default is taken only when the row exists and parses; otherwise catchUpWithin stays as
  // PolicyDefaults sets it.
  if (profile->GetString(QString(kDefaultsSection), QString(kCatchUpWithin), &text,
                         Context(profile)) == kProfileOk &&
      ParseDuration(text.Str(), &seconds).empty()) {
    defaults.catchUpWithin = seconds;
  }
  return defaults;
}

unsigned long WritePolicyDefaults(QProfile* profile, PolicyDefaults const& defaults) {
  unsigned long const context = Context(profile);
  // Deleting first lets an emptied default vanish, as no row is put for it below. A section that
  // was not there counts as deleted.
  unsigned long status = profile->DeleteSection(QString(kDefaultsSection), context);
  if (status == kProfileNotFound) status = kProfileOk;
  if (status == kProfileOk && defaults.catchUpWithin) {
    status = profile->PutString(QString(kDefaultsSection), QString(kCatchUpWithin),
                                QString(FormatDuration(*defaults.catchUpWithin)), context);
  }
  return status;
}

// The event's own value wins. The policy is a copy, so the filled-in default does not reach the
// caller's original unless it is assigned back.
RunPolicy WithDefaults(RunPolicy policy, PolicyDefaults const& defaults) {
  if (!policy.catchUpWithin) policy.catchUpWithin = defaults.catchUpWithin;
  return policy;
}

unsigned long ForgetRunPolicy(QProfile* profile, unsigned long number) {
  unsigned long const status = profile->DeleteSection(QString(Section(number)), Context(profile));
  return status == kProfileNotFound ? kProfileOk : status;
}

unsigned long WriteRunPolicy(QProfile* profile, unsigned long number, RunPolicy const& policy) {
  // Rows equal to the default are not written, so an old "Retry" row would survive a change back
  // to 0 retries if the section were not cleared first.
  unsigned long status = ForgetRunPolicy(profile, number);
  // The yardstick for what gets stored. Changing a default in RunPolicy also changes what every
  // stored policy without that row means.
  RunPolicy const defaults;
  EventRows const rows(profile, Section(number));
  auto put = [&](char const* key, std::string const& value) { rows.Put(key, value, &status); };
  if (policy.retries != defaults.retries) put(kRetry, std::to_string(policy.retries));
  if (policy.retryDelay != defaults.retryDelay) put(kRetryDelay, FormatDuration(policy.retryDelay));
  if (policy.retryBackoff != defaults.retryBackoff) {
    char backoff[32];
    std::snprintf(backoff, sizeof backoff, "%g", policy.retryBackoff);
    put(kRetryBackoff, backoff);
  }
  if (policy.timeLimit) put(kTimeLimit, FormatDuration(*policy.timeLimit));
  if (policy.jitter != defaults.jitter) put(kJitter, FormatDuration(policy.jitter));
  if (policy.overlap != defaults.overlap) put(kOverlap, OverlapName(policy.overlap));
  if (policy.catchUpWithin) put(kCatchUpWithin, FormatDuration(*policy.catchUpWithin));
  if (policy.window) put(kWindow, FormatWindow(*policy.window));
  if (!policy.conditions.empty()) put(kWhenAvailable, FormatConditions(policy.conditions));
  if (policy.waitLimit != defaults.waitLimit) put(kWaitLimit, FormatDuration(policy.waitLimit));
  return status;
}

RunPolicy ReadRunPolicy(QProfile* profile, unsigned long number) {
  RunPolicy policy;
  EventRows const rows(profile, Section(number));
  std::string text;
  // The parse result can be ignored here: a parser leaves its target alone on bad text, so the
  // default set by RunPolicy stays.
  if (rows.Get(kRetry, &text)) ParseRetries(text, &policy.retries);
  if (rows.Get(kRetryDelay, &text)) ParseDuration(text, &policy.retryDelay);
  if (rows.Get(kRetryBackoff, &text)) ParseBackoff(text, &policy.retryBackoff);
  Seconds seconds = 0;
  // A limit of 0 is treated as none, since StopAt would otherwise put the stop at the very start
  // of the run.
  if (rows.Get(kTimeLimit, &text) && ParseDuration(text, &seconds).empty() && seconds > 0) {
    policy.timeLimit = seconds;
  }
  if (rows.Get(kJitter, &text)) ParseDuration(text, &policy.jitter);
  if (rows.Get(kOverlap, &text)) ParseOverlap(text, &policy.overlap);
  // Unlike the time limit, 0 is kept: PlanStart then records as missed any catch-up that is at
  // least a second late.
  if (rows.Get(kCatchUpWithin, &text) && ParseDuration(text, &seconds).empty()) {
    policy.catchUpWithin = seconds;
  }
  DailyWindow window;
  if (rows.Get(kWindow, &text) && ParseWindow(text, &window).empty()) policy.window = window;
  // Conditions another host wrote that do not read are none: the run is not held back.
  if (rows.Get(kWhenAvailable, &text)) ParseConditions(text, &policy.conditions);
  if (rows.Get(kWaitLimit, &text)) ParseDuration(text, &policy.waitLimit);
  return policy;
}

unsigned long ReadRunPolicies(QProfile* profile, std::map<unsigned long, RunPolicy>* policies) {
  return ReadListedEventRows(profile, "kjobs\tRun Policy", policies, ReadRunPolicy);
}

}  // namespace kjobs
