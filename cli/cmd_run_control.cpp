// kjobs event skip|postpone, kjobs pause|resume and kjobs policy default:
// the run controls (agent/run_controls.h) and the profile's defaults of the
// run policy, edited through the application layer (app/run_control_edits.h). Moments are read, and firings shown, in the
// zone that --tz names, as the agent reads them.
#include <time.h>

#include "app/json_documents.h"
#include "app/run_control_edits.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/input_text.h"
#include "cli/moment.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// Registers the run-control and policy-default subcommands and carries them out. Each runner opens
// the profile, hands the edit or lookup to the application layer and reports a sentence or a JSON
// document; the first Outcome that is not ok ends it before anything is reported. The controls
// read typed moments only after the profile is open, because OpenAgentProfile also fills in the
// zone they are read in. A RunControlResult then brings back the firing, start or pause that the
// report names.
UnixTime Now() { return static_cast<UnixTime>(::time(nullptr)); }

// The instant of a moment option, read in zone.
UnixTime InstantOfOption(AgentZone const& zone, std::string const& text, UnixTime now) {
  // The parse is dereferenced without a test, which relies on two things: the options that feed it
  // (--at, --to, --until) are registered with MomentValidator, and callers leave out empty text. A
  // new caller must keep both.
  return TypedInstant(zone, *ParseMoment(text), now);
}

// kAllEvents is the number that stands for the whole schedule, so it must not be printed as one; 7
// gives "event 7".
std::string Subject(unsigned long number) {
  return number == kAllEvents ? std::string("every event") : "event " + std::to_string(number);
}

// --- event skip, event postpone ------------------------------------------------

struct OccurrenceOptions {
  unsigned long number = 0;
  // No runner reads this: an empty at already means the next firing, so the flag only lets a user
  // spell out the default.
  bool next = false;
  std::string at;
  // by and to are filled by postpone alone; skip registers neither option.
  std::string by;
  std::string to;
  std::string tz;
  bool json = false;
};

Outcome run_skip(Invocation& invocation, OccurrenceOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  // Read once, so that the typed moment and the edit are judged against the same instant.
  UnixTime const now = Now();
  std::optional<UnixTime> at;
  // Left without a value, at asks SkipFiring for the next firing.
  if (!options.at.empty()) at = InstantOfOption(zone, options.at, now);
  RunControlResult result;
  outcome = ControlOutcome(SkipFiring(opened->profile(), zone, options.number, at, now, &result),
                           options.number, result, zone);
  if (!outcome.ok()) return outcome;
  // A firing skipped before is still a success: only the wording differs, by result.changed. The
  // firing is dereferenced here because the outcome above was ok.
  invocation.Report(options.json,
                    "event " + std::to_string(options.number) +
                        ": the firing of " + zone.Shown(*result.firing) +
                        (result.changed ? " will be skipped" : " was skipped already"),
                    SkippedDocument(options.number, result, zone));
  return Success();
}

Outcome run_postpone(Invocation& invocation, OccurrenceOptions const& options) {
  Postponement postponement;
  // Runs before the profile is opened, so a wrong pair of options never asks for write access. It
  // stores --by in the postponement, but --to has to wait for the zone and is filled in further
  // down.
  Outcome outcome = CheckPostponement(options.by, options.to, &postponement);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  UnixTime const now = Now();
  if (!options.at.empty()) postponement.at = InstantOfOption(zone, options.at, now);
  // At most one of by and to is set by now: CheckPostponement has refused the command line that
  // gives both or neither.
  if (!options.to.empty()) postponement.to = InstantOfOption(zone, options.to, now);
  RunControlResult result;
  outcome = ControlOutcome(
      PostponeFiring(opened->profile(), zone, options.number, postponement, now, &result),
      options.number, result, zone);
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json,
                    "event " + std::to_string(options.number) + ": the firing of " +
                        zone.Shown(*result.firing) + " starts at " + zone.Shown(*result.start),
                    PostponedDocument(options.number, result, zone));
  return Success();
}

// --- pause, resume --------------------------------------------------------------

struct PauseOptions {
  // 0 means that no NUMBER was typed; ChosenEvent tells the cases apart by it.
  unsigned long number = 0;
  bool all = false;
  // until and reason belong to pause, catchUp to resume; the other command leaves them at their
  // defaults.
  std::string until;
  std::string reason;
  bool catchUp = false;
  std::string tz;
  bool json = false;
};

Outcome ChosenEvent(PauseOptions const& options, unsigned long* number) {
  // Exactly one of the two must be given, and equal truth values mean it was not. With --all and 5
  // both sides are true, with neither both are false, and both cases fail; 5 alone compares false
  // with true and passes.
  if (options.all == (options.number != 0)) {
    return Failure(Status::kUsage, "expected an event's NUMBER or --all");
  }
  *number = options.all ? kAllEvents : options.number;
  return Success();
}

Outcome run_pause(Invocation& invocation, PauseOptions const& options) {
  unsigned long number = 0;
  Outcome outcome = ChosenEvent(options, &number);
  if (!outcome.ok()) return outcome;
  // Checked ahead of opening, so a reason that is turned down leaves the profile untouched.
  outcome = kjobs::CheckLineValue("the reason", options.reason);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  UnixTime const now = Now();
  // Without --until this stays empty, and the pause is asked for with no end of its own.
  std::optional<UnixTime> until;
  if (!options.until.empty()) until = InstantOfOption(zone, options.until, now);
  RunControlResult result;
  outcome = ControlOutcome(
      PauseEvent(opened->profile(), number, until, options.reason, now, &result), number, result,
      zone);
  if (!outcome.ok()) return outcome;
  // The report is built from the pause in the result, not from the options, so it shows the since
  // and until that the edit handed back. The dereference relies on a successful PauseEvent having
  // left a pause there.
  Pause const& pause = *result.controls.pause;
  invocation.Report(options.json,
                    "paused " + Subject(number) + " since " + zone.Shown(pause.since) +
                        (pause.until ? " until " + zone.Shown(*pause.until) : std::string()) +
                        ": its firings are recorded paused",
                    PausedDocument(number, result, zone));
  return Success();
}

Outcome run_resume(Invocation& invocation, PauseOptions const& options) {
  unsigned long number = 0;
  Outcome outcome = ChosenEvent(options, &number);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  RunControlResult result;
  // No moment is typed for a resume, so the zone serves only ControlOutcome, and the time can be
  // taken right in the call.
  outcome = ControlOutcome(
      ResumeEvent(opened->profile(), number, options.catchUp, Now(), &result), number, result, zone);
  if (!outcome.ok()) return outcome;
  // Resuming what was not paused succeeds too. The sentence then leaves out catching up, even when
  // --catch-up was given, while the document still receives the flag.
  invocation.Report(options.json,
                    result.changed ? "resumed " + Subject(number) +
                                         (options.catchUp ? ": the firings it paused are caught up"
                                                          : ": the firings it paused stay unrun")
                                   : Subject(number) + " was not paused",
                    ResumedDocument(number, options.catchUp, result));
  return Success();
}

// --- policy default ---------------------------------------------------------------

struct DefaultsOptions {
  // Empty means the option was not typed, which turns the command from setting into showing.
  std::optional<std::string> catchUpWithin;
  bool json = false;
};

Outcome run_policy_default(Invocation& invocation, DefaultsOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  // Showing opens the profile for reading only; write access is asked for just when there is a
  // value to store.
  Outcome outcome =
      invocation.Open(options.catchUpWithin ? ProfileMode::kWrite : ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  // Read first even when setting: the parse below replaces catchUpWithin alone, so whatever else
  // the defaults hold is passed on as it was read.
  PolicyDefaults defaults = ReadPolicyDefaults(opened->profile());
  if (options.catchUpWithin) {
    std::string const why =
        ParseOptionalDuration(*options.catchUpWithin, false, &defaults.catchUpWithin);
    if (!why.empty()) return Failure(Status::kUsage, "--catch-up-within: " + why);
    // The same variable goes in and takes the answer, so the report below shows what the call gave
    // back.
    outcome = OutcomeOf(SetPolicyDefaults(opened->profile(), defaults, &defaults));
    if (!outcome.ok()) return outcome;
  }
  std::string const within =
      defaults.catchUpWithin ? FormatDuration(*defaults.catchUpWithin) : "none";
  invocation.Report(options.json,
                    std::string(options.catchUpWithin ? "set the" : "the") +
                        " default of every event's policy: catch up within " + within,
                    PolicyDefaultsDocument(options.catchUpWithin.has_value(), defaults));
  return Success();
}

// For commands on a single event. pause and resume register NUMBER themselves, since there --all
// can take its place and it cannot be required.
void AddNumber(CLI::App* sub, unsigned long* number) {
  sub->add_option("NUMBER", *number, "The event's number")
      ->required()
      ->transform(EventNumberValidator());
}

}  // namespace

Outcome CheckPostponement(std::string const& by, std::string const& to, Postponement* postponement) {
  // Equal emptiness means both or neither were typed, and both are refused.
  if (by.empty() == to.empty()) {
    return Failure(Status::kUsage, "expected one of --by DURATION and --to MOMENT");
  }
  if (!by.empty()) {
    Seconds seconds = 0;
    std::string const why = ParseDuration(by, &seconds);
    if (!why.empty()) return Failure(Status::kUsage, "--by: " + why);
    // "0s" may parse as a duration but would move nothing, so it is refused apart from the parse
    // errors.
    if (seconds <= 0) return Failure(Status::kUsage, "--by: a postponement is longer than 0s");
    postponement->by = seconds;
  }
  return Success();
}

void setup_event_controls(CLI::App* event, Invocation* invocation) {
  // The parser writes through references into this struct after this function has returned, so it
  // lives on the heap and is shared with the runner.
  auto skip = std::make_shared<OccurrenceOptions>();
  CLI::App* skipSub = event->add_subcommand(
      "skip", "Skip one firing of an event: the next (not skipped already), or the one at MOMENT");
  AddNumber(skipSub, &skip->number);
  // Kept in a variable so that --at can exclude it: giving both is a parse error instead of one
  // quietly winning.
  CLI::Option* next = skipSub->add_flag("--next", skip->next, "The next firing (the default)");
  skipSub->add_option("--at", skip->at, "The firing at this moment (passed or to come)")
      ->check(MomentValidator())
      ->excludes(next);
  skipSub->add_option("--tz", skip->tz, "The zone of the schedule's wall times");
  AddReportJsonFlag(skipSub, &skip->json);
  RunWhenChosen(skipSub, invocation, skip, run_skip);

  auto postpone = std::make_shared<OccurrenceOptions>();
  CLI::App* postponeSub = event->add_subcommand(
      "postpone", "Move the start of one firing of an event, before the firing after it");
  AddNumber(postponeSub, &postpone->number);
  postponeSub->add_option("--by", postpone->by, "Later by DURATION than its start so far")
      ->type_name("DURATION");
  // --by and --to do not exclude each other here; CheckPostponement refuses the pair, and also the
  // case of neither, which an exclusion could not catch.
  postponeSub->add_option("--to", postpone->to, "Start at this moment")->check(MomentValidator());
  postponeSub->add_option("--at", postpone->at, "The firing at this moment (default the next)")
      ->check(MomentValidator());
  postponeSub->add_option("--tz", postpone->tz, "The zone of the schedule's wall times");
  AddReportJsonFlag(postponeSub, &postpone->json);
  RunWhenChosen(postponeSub, invocation, postpone, run_postpone);
}

void setup_policy(CLI::App& app, Invocation* invocation) {
  CLI::App* policy = app.add_subcommand("policy", "The profile's defaults of the run policy");
  // A bare `kjobs policy` is an error, as it has nothing of its own to run.
  policy->require_subcommand(1);
  auto defaults = std::make_shared<DefaultsOptions>();
  CLI::App* sub = policy->add_subcommand(
      "default", "Show, or with an option set, what an event's policy takes where it sets none");
  // No check is attached: run_policy_default parses the text and words the error itself.
  sub->add_option("--catch-up-within", defaults->catchUpWithin,
                  "Record a missed firing older than this missed, for every event that sets no "
                  "--catch-up-within of its own (none: always catch up)")
      ->type_name("DURATION");
  AddReportJsonFlag(sub, &defaults->json);
  RunWhenChosen(sub, invocation, defaults, run_policy_default);
}

void setup_pause(CLI::App& app, Invocation* invocation) {
  auto pause = std::make_shared<PauseOptions>();
  CLI::App* pauseSub = app.add_subcommand(
      "pause", "Hold back the starts of an event, or of every event, on every agent");
  // Not required, because --all may stand in for it; ChosenEvent settles which was given.
  pauseSub->add_option("NUMBER", pause->number, "The event's number")
      ->transform(EventNumberValidator());
  pauseSub->add_flag("--all", pause->all, "Every event of the schedule");
  pauseSub->add_option("--until", pause->until, "Resume by itself at this moment")
      ->check(MomentValidator());
  pauseSub->add_option("--reason", pause->reason, "Why, as status and the journal show it");
  pauseSub->add_option("--tz", pause->tz, "The zone of the schedule's wall times");
  AddReportJsonFlag(pauseSub, &pause->json);
  RunWhenChosen(pauseSub, invocation, pause, run_pause);

  auto resume = std::make_shared<PauseOptions>();
  CLI::App* resumeSub =
      app.add_subcommand("resume", "End a pause of an event, or of every event");
  resumeSub->add_option("NUMBER", resume->number, "The event's number")
      ->transform(EventNumberValidator());
  resumeSub->add_flag("--all", resume->all, "Every event of the schedule");
  resumeSub->add_flag("--catch-up", resume->catchUp,
                      "Owe the firings it paused one catch-up run (under the catch-up window)");
  resumeSub->add_option("--tz", resume->tz, "The zone of the schedule's wall times");
  AddReportJsonFlag(resumeSub, &resume->json);
  RunWhenChosen(resumeSub, invocation, resume, run_resume);
}

}  // namespace kjobs
