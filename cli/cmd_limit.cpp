// kjobs limit [--json], kjobs limit set [--pool NAME] --max-running N
// [--json], kjobs limit remove [--pool NAME] [--json]: the caps on how many
// runs the agents of the profile have going at once, the fleet's and each
// pool's (agent/fleet_limits.h); the documents are app/json_documents.h's.
#include <iostream>

#include "agent/event_placement.h"
#include "agent/fleet_limits.h"
#include "app/json_documents.h"
#include "cli/commands.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

// Shared by the three limit commands, though each gets an instance of its own in setup_limit:
// showing reads only json, removing adds pool, and setting uses all three fields. The pool name
// goes through CheckPool before a profile is opened, store errors go through StoreFailure, and
// CapName words the result.
struct LimitOptions {
  std::string pool;  // "": the fleet's
  long maxRunning = 0;
  bool json = false;
};

// The empty name is the fleet's cap and skips the name check. CheckAgentName answers with the
// reason for a refusal, or an empty text if there is none, and that reason completes the sentence
// after the quoted name.
Outcome CheckPool(LimitOptions const& options) {
  if (options.pool.empty()) return Success();
  std::string const why = CheckAgentName(options.pool);
  if (why.empty()) return Success();
  return Failure(Status::kUsage, "--pool: \"" + options.pool + "\" " + why);
}

// An unknown outcome is kept apart from plain failures: the change may or may not have been
// stored, so the user is pointed to `kjobs limit` to look instead of being told that it failed.
Outcome StoreFailure(char const* what, unsigned long status) {
  if (status == kProfileOutcomeUnknown) return UnknownOutcome("the limit", "`kjobs limit`");
  return Failure(StatusOfStore(status), StoreMessage(what, status));
}

// Gives "the fleet" for an empty name and "pool nightly" for nightly, so setting and removing name
// a cap alike.
std::string CapName(std::string const& pool) {
  return pool.empty() ? "the fleet" : "pool " + ShownText(pool);
}

Outcome run_limit(Invocation& invocation, LimitOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  FleetLimits limits;
  unsigned long const status = ReadFleetLimits(opened->profile(), &limits);
  if (status != kProfileOk) return StoreFailure("cannot read the limits", status);
  // The JSON branch comes before the test for no limits, so a script gets a document even when no
  // cap is set.
  if (options.json) {
    invocation.PrintJson(LimitsDocument(limits));
    return Success();
  }
  // Both must be absent: a pool's cap can exist without one for the fleet, and the fleet's without
  // any pool's.
  if (!limits.fleet && limits.pools.empty()) {
    *invocation.out << "no limits: every firing starts when it is due\n";
    return Success();
  }
  if (limits.fleet) *invocation.out << "the fleet: at most " << *limits.fleet << " running\n";
  for (auto const& [pool, cap] : limits.pools) {
    *invocation.out << "pool " << ShownText(pool) << ": at most " << cap << " running\n";
  }
  return Success();
}

// Checks the name, then opens the profile with kCreate, where showing uses kRead and removing uses
// kWrite. A refused name therefore ends the command before that open can have an effect.
Outcome run_limit_set(Invocation& invocation, LimitOptions const& options) {
  Outcome outcome = CheckPool(options);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kCreate, &opened);
  if (!outcome.ok()) return outcome;
  // An empty pool is passed on as it is and means the fleet. The number is within 1 and
  // kMostRunning, as the option is required and validated; the default 0 in LimitOptions does not
  // reach this call from the command line.
  unsigned long const status = SetFleetLimit(opened->profile(), options.pool, options.maxRunning);
  if (status != kProfileOk) return StoreFailure("the limit was not saved", status);
  invocation.Report(options.json,
                    CapName(options.pool) + ": at most " + std::to_string(options.maxRunning) +
                        " running",
                    LimitSetDocument(options.pool, options.maxRunning));
  return Success();
}

Outcome run_limit_remove(Invocation& invocation, LimitOptions const& options) {
  Outcome outcome = CheckPool(options);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  unsigned long const status = RemoveFleetLimit(opened->profile(), options.pool);
  // Removing a cap that is not there is a failure with a message of its own, so a second `limit
  // remove` does not report success.
  if (status == kProfileNotFound) {
    return Failure(Status::kNoInput, CapName(options.pool) + " has no limit");
  }
  if (status != kProfileOk) return StoreFailure("the limit was not removed", status);
  invocation.Report(options.json, CapName(options.pool) + ": no limit",
                    LimitRemovedDocument(options.pool));
  return Success();
}

}  // namespace

void setup_limit(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<LimitOptions>();
  CLI::App* sub = app.add_subcommand(
      "limit", "Show the caps on how many runs the agents of the profile have going at once");
  sub->add_flag("--json", options->json, "Print JSON");
  // CLI11 runs this callback also when a subcommand was chosen. Without the test below, showing
  // the limits would replace the work that `set` or `remove` had put in invocation->run. Capturing
  // the shared pointer by value keeps the options alive after setup_limit has returned.
  sub->callback([invocation, options, sub] {
    if (!sub->get_subcommands().empty()) return;
    invocation->run = [options](Invocation& self) { return run_limit(self, *options); };
  });

  // A separate instance, so that --pool and --json typed after `set` do not mix with the options
  // of the other two commands.
  auto setOptions = std::make_shared<LimitOptions>();
  CLI::App* set = sub->add_subcommand(
      "set", "Cap the runs going at once across every agent, or of the events pinned to a pool");
  set->add_option("--pool", setOptions->pool,
                  "The pool whose events' runs the cap counts (event add|set --run-on "
                  "pool:NAME); default the whole fleet");
  // Required because no default makes sense: 0 lies outside the accepted range.
  set->add_option("--max-running", setOptions->maxRunning, "The most runs going at once")
      ->required()
      ->type_name("N")
      ->transform(WholeNumberValidator(1, kMostRunning));
  AddReportJsonFlag(set, &setOptions->json);
  RunWhenChosen(set, invocation, setOptions, run_limit_set);

  auto removeOptions = std::make_shared<LimitOptions>();
  CLI::App* remove = sub->add_subcommand("remove", "Remove the fleet's cap, or a pool's");
  remove->add_option("--pool", removeOptions->pool, "The pool whose cap goes; default the fleet's");
  AddReportJsonFlag(remove, &removeOptions->json);
  RunWhenChosen(remove, invocation, removeOptions, run_limit_remove);
}

}  // namespace kjobs
