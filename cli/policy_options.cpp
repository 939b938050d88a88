// The run policy's options, as a table, and the run controls in one line (policy_options.h).
#include "cli/policy_options.h"

#include <cstdio>

#include "zones/zone.h"

namespace kjobs {

// Binds each option to its field of options as raw text, so a bad value is not refused while the
// command line is parsed but later, in ReadPolicyOptions. An option that is not typed leaves its
// field without a value. The parser keeps references to the fields, so options must still exist,
// at the same address, when the command line is parsed.
void AddPolicyOptions(CLI::App* sub, PolicyOptions* options) {
  struct Row {
    char const* name;
    // A pointer to member, so that one loop can bind every row to a different field of the same
    // PolicyOptions.
    std::optional<std::string> PolicyOptions::*member;
    char const* type;
    char const* help;
  };
  // A new option needs a field in PolicyOptions, a row here and a block in ReadPolicyOptions; the
  // name in the row and the one passed to refuse are separate literals and must be kept the same.
  static Row const kRows[] = {
      {"--retry", &PolicyOptions::retry, "N",
       "Run a failed or timed-out run again up to N times (0 to 100; 0: never)"},
      {"--retry-delay", &PolicyOptions::retryDelay, "DURATION",
       "Wait this long before the first retry (as 90s, 5m, 1h30m; default 1m)"},
      {"--retry-backoff", &PolicyOptions::retryBackoff, "FACTOR",
       "Multiply the delay by this before each later retry (1 to 10; default 1)"},
      {"--time-limit", &PolicyOptions::timeLimit, "DURATION",
       "Stop a run still going after this long: SIGTERM to its group, SIGKILL after "
       "the stop timeout; recorded timed out (none: no limit)"},
      {"--jitter", &PolicyOptions::jitter, "DURATION",
       "Start each firing after a delay in [0, D), the same on every agent (0: none)"},
      {"--overlap", &PolicyOptions::overlap, "skip|queue|replace",
       "A firing while the event still runs: skip (default), queue (one waits for "
       "the end) or replace (stop the running one)"},
      {"--catch-up-within", &PolicyOptions::catchUpWithin, "DURATION",
       "Record a missed firing older than this missed instead of catching it up "
       "(none: always catch up)"},
      {"--window", &PolicyOptions::window, "HH:MM-HH:MM",
       "Start runs only inside HH:MM-HH:MM (may cross midnight; none: any time); a "
       "catch-up or retry outside waits for the next opening"},
      {"--when-available", &PolicyOptions::whenAvailable, "CONDITIONS",
       "Wait, instead of running, until each holds: network, reach:HOST:PORT, "
       "path:PATH, ac-power (comma-separated; none: no wait)"},
      {"--wait-limit", &PolicyOptions::waitLimit, "DURATION",
       "Wait at most this long for --when-available, then record the firing not run "
       "(default 1h)"},
  };
  for (Row const& row : kRows) {
    sub->add_option(row.name, options->*row.member, row.help)
        ->type_name(row.type)
        ->group("Run policy");
  }
}

// Fields of edit whose option was not given are left untouched. The blocks run in a fixed order,
// so with two bad values the one reported is the first here, not the first typed. On failure edit
// already holds the values read before it, so it is to be used only on success.
Outcome ReadPolicyOptions(PolicyOptions const& options, RunPolicyEdit* edit) {
  std::string reason;
  // Holds reason by reference and so reports what the latest parse left there; call it before
  // reason is assigned again.
  auto refuse = [&reason](char const* option) {
    return Failure(Status::kUsage, std::string(option) + ": " + reason);
  };
  if (options.retry) {
    int retries = 0;
    reason = ParseRetries(*options.retry, &retries);
    if (!reason.empty()) return refuse("--retry");
    edit->retries = retries;
  }
  if (options.retryDelay) {
    Seconds delay = 0;
    reason = ParseDuration(*options.retryDelay, &delay);
    if (!reason.empty()) return refuse("--retry-delay");
    edit->retryDelay = delay;
  }
  if (options.retryBackoff) {
    double factor = 1;
    reason = ParseBackoff(*options.retryBackoff, &factor);
    if (!reason.empty()) return refuse("--retry-backoff");
    edit->retryBackoff = factor;
  }
  if (options.timeLimit) {
    std::optional<Seconds> limit;
    reason = ParseOptionalDuration(*options.timeLimit, true, &limit);
    if (!reason.empty()) return refuse("--time-limit");
    edit->timeLimit = limit;
  }
  if (options.jitter) {
    Seconds jitter = 0;
    reason = ParseDuration(*options.jitter, &jitter);
    if (!reason.empty()) return refuse("--jitter");
    edit->jitter = jitter;
  }
  if (options.overlap) {
    Overlap overlap = Overlap::kSkip;
    reason = ParseOverlap(*options.overlap, &overlap);
    if (!reason.empty()) return refuse("--overlap");
    edit->overlap = overlap;
  }
  if (options.catchUpWithin) {
    std::optional<Seconds> within;
    reason = ParseOptionalDuration(*options.catchUpWithin, false, &within);
    if (!reason.empty()) return refuse("--catch-up-within");
    edit->catchUpWithin = within;
  }
  if (options.window) {
    if (*options.window == "none") {
      // "none" is matched exactly and never reaches ParseWindow. It stores an empty window,
      // whereas leaving out the option does not assign the field at all.
      edit->window = std::optional<DailyWindow>();
    } else {
      DailyWindow window;
      reason = ParseWindow(*options.window, &window);
      if (!reason.empty()) return refuse("--window");
      edit->window = window;
    }
  }
  if (options.whenAvailable) {
    std::vector<RunCondition> conditions;
    reason = ParseConditions(*options.whenAvailable, &conditions);
    if (!reason.empty()) return refuse("--when-available");
    edit->conditions = conditions;
  }
  if (options.waitLimit) {
    Seconds limit = 0;
    reason = ParseDuration(*options.waitLimit, &limit);
    // Zero is refused here and not by the parse, since --jitter takes 0 through the same
    // ParseDuration. The test of reason comes first so that the parser's own text is not replaced.
    if (reason.empty() && limit == 0) reason = "a wait is longer than 0s";
    if (!reason.empty()) return refuse("--wait-limit");
    edit->waitLimit = limit;
  }
  return Success();
}

std::string ShownInstant(Zone const& zone, UnixTime at) {
  LocalTime const local = zone.At(InstantFromUnixSeconds(at));
  QDateTime const& wall = local.wall;
  // A four-digit year gives 19 characters and the terminator, which fits in 32.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", wall.date.GetYear(),
                wall.date.GetMonth(), wall.date.GetDay(), wall.time.GetHours(),
                wall.time.GetMinutes(), wall.time.GetSeconds());
  // The abbreviation tells apart the two passes of an hour repeated when clocks go back, such as
  // 02:30:00 CEST and 02:30:00 CET. It is appended outside the fixed buffer, so its length does
  // not matter.
  return std::string(text) + " " + local.abbreviation;
}

namespace {

// The pause that holds: the event's, else the profile's.
std::optional<Pause> HeldBy(RunControls const& controls, std::optional<Pause> const& all,
                            bool* everyEvent) {
  *everyEvent = !controls.pause && all;
  // The event's pause replaces the profile's whole, with no merging: paused until 10:00 itself and
  // until 12:00 by the profile, an event shows only 10:00.
  return controls.pause ? controls.pause : all;
}

}  // namespace

// Nothing is compared with the current time, so a pause or skip already past is shown as long as
// it is in the arguments.
std::string ControlsSummary(RunControls const& controls, std::optional<Pause> const& all,
                            Zone const& zone) {
  std::string text;
  // The separator goes before every part but the first, known by text still being empty.
  auto add = [&text](std::string const& part) { text += (text.empty() ? "" : "; ") + part; };
  for (UnixTime const at : controls.skips) add("skip " + ShownInstant(zone, at));
  for (auto const& [firing, start] : controls.postpones) {
    add("postpone " + ShownInstant(zone, firing) + " to " + ShownInstant(zone, start));
  }
  bool everyEvent = false;
  // HeldBy sets everyEvent as the condition is evaluated, before the body reads it.
  if (std::optional<Pause> const pause = HeldBy(controls, all, &everyEvent)) {
    add(std::string(everyEvent ? "every event paused" : "paused") + " since " +
        ShownInstant(zone, pause->since) +
        (pause->until ? " until " + ShownInstant(zone, *pause->until) : std::string()) +
        (pause->reason.empty() ? std::string() : " (" + pause->reason + ")"));
  }
  return text.empty() ? "none" : text;
}

}  // namespace kjobs
