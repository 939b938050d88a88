// The subcommands of kjobs. Each lives in its own file with a plain options
// struct, a setup_...() that declares its command line into that struct, and
// a run_...() that does the work and returns an Outcome. A subcommand's
// callback only records which run_...() the parsed command line chose; main
// runs it after parsing and turns its status into the exit code.
#ifndef KJOBS_CLI_COMMANDS_H_
#define KJOBS_CLI_COMMANDS_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/agents_view.h"
#include "app/event_edits.h"
#include "app/run_control_edits.h"
#include "agent/agent_zone.h"
#include "cli/outcome.h"
#include "cli/profile_access.h"

namespace kjobs {

// What every subcommand shares: the global options and the output streams.
struct Invocation {
  std::string profile;  // --profile or KJOBS_PROFILE; empty for the default
  double lockWaitSeconds = 0;  // --wait or KJOBS_LOCK_WAIT: how long a held lock is waited for
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // When 0 or more, the exit code of a command that succeeded: that of the
  // event `kjobs run` ran.
  int exitCode = -1;
  // The chosen subcommand's work, set while the command line is parsed.
  std::function<Outcome(Invocation&)> run;
  // When set, the store the command works on instead of the profile named
  // by profile: how a host of the commands that is no shell (the command's
  // in-process tests, over a store that fails on purpose) gives its own.
  std::function<std::unique_ptr<QProfile>()> store;
  // Who holds the lock whose refusal ended the command, as a PostgreSQL
  // profile's server tells it while the command's connection is open.
  std::shared_ptr<std::string> refusedLockHolder = std::make_shared<std::string>();

  // Opens the profile the command works on.
  Outcome Open(ProfileMode mode, std::unique_ptr<OpenProfile>* opened) const;
  // The other processes that hold locks in the profile, as a refused lock
  // names them (of a PostgreSQL profile, the server's session holding the
  // lock refused); empty where the store cannot tell (see lock_holders.h).
  std::string LockHolders() const;
  // "kjobs: warning: text" on the error stream.
  void Warn(std::string const& text) const;
  void PrintJson(nlohmann::ordered_json const& value) const;
  // What a write command did: line (stored texts in it escaped for the
  // terminal), or with json the object what, for scripts.
  void Report(bool json, std::string const& line, nlohmann::ordered_json const& what) const;
};

// The --json of a write command: print what was done as a JSON object.
void AddReportJsonFlag(CLI::App* sub, bool* json);

// Has main run work(invocation, *options) when sub is the subcommand the
// command line chose; options is filled in by the parse before that.
template <typename Options, typename Work>
void RunWhenChosen(CLI::App* sub, Invocation* invocation, std::shared_ptr<Options> options,
                   Work work) {
  sub->callback([invocation, options, work] {
    invocation->run = [options, work](Invocation& self) { return work(self, *options); };
  });
}

// Declares kjobs' whole command line under app: the global options
// (--profile, --wait, --version) and every subcommand, each run by main
// through invocation->run.
void DeclareCommandLine(CLI::App& app, Invocation* invocation);

// Registers the subcommand under app, with RunWhenChosen.
void setup_sessions(CLI::App& app, Invocation* invocation);
void setup_new(CLI::App& app, Invocation* invocation);
void setup_set(CLI::App& app, Invocation* invocation);
void setup_show(CLI::App& app, Invocation* invocation);
void setup_select(CLI::App& app, Invocation* invocation);
void setup_unselect(CLI::App& app, Invocation* invocation);
void setup_copy(CLI::App& app, Invocation* invocation);
void setup_rename(CLI::App& app, Invocation* invocation);
void setup_delete(CLI::App& app, Invocation* invocation);
void setup_events(CLI::App& app, Invocation* invocation);
void setup_event(CLI::App& app, Invocation* invocation);
// event skip and event postpone, under event.
void setup_event_controls(CLI::App* event, Invocation* invocation);
void setup_pause(CLI::App& app, Invocation* invocation);
void setup_policy(CLI::App& app, Invocation* invocation);
void setup_agenda(CLI::App& app, Invocation* invocation);
void setup_next(CLI::App& app, Invocation* invocation);
void setup_calendar(CLI::App& app, Invocation* invocation);
void setup_dump(CLI::App& app, Invocation* invocation);
void setup_zone(CLI::App& app, Invocation* invocation);
void setup_agent(CLI::App& app, Invocation* invocation);
void setup_run(CLI::App& app, Invocation* invocation);
void setup_status(CLI::App& app, Invocation* invocation);
void setup_history(CLI::App& app, Invocation* invocation);
void setup_serve(CLI::App& app, Invocation* invocation);
void setup_version(CLI::App& app, Invocation* invocation);
void setup_agents(CLI::App& app, Invocation* invocation);
void setup_limit(CLI::App& app, Invocation* invocation);
void setup_check(CLI::App& app, Invocation* invocation);
void setup_metrics(CLI::App& app, Invocation* invocation);
void setup_notify(CLI::App& app, Invocation* invocation);
// Its scripts are made when it runs, from all the commands declared.
void setup_completion(CLI::App& app, Invocation* invocation);

// --- Pieces that several subcommands use ---------------------------------

// The events as `kjobs events` prints them after the moment from (now when
// empty), each with the sessions it names that are no longer stored. With
// only, that event alone (kNoInput when there is none), and with json as one
// object rather than an array. Wall times are read in the zone that tz
// names (see cli/zone_choice.h).
Outcome PrintEvents(Invocation& invocation, std::string const& from, bool json,
                    std::optional<unsigned long> only, std::string const& tz = "");

// The first day and the number of days that --month YYYY-MM or --week
// YYYY-MM-DD (its Monday to Sunday) name, now's month in zone when both are
// empty; kUsage for a text that names no month or day.
Outcome CalendarDays(std::string const& month, std::string const& week, kjobs::Zone const& zone,
                     QDate* first, int* days);

// The checks of a new event (kjobs event add) of one or two sessions, its
// rules as typed and its description; *event gets them, the rules read for
// storing (with their warnings).
Outcome CheckNewEvent(Invocation const& invocation, std::vector<std::string> const& sessions,
                      std::vector<std::string> const& rules, std::string const& description,
                      NewEvent* event);

// The checks of `event postpone`'s --by DURATION and --to MOMENT: exactly
// one given, a duration longer than 0s (into *postponement; the moment is
// read by the caller, in its zone).
Outcome CheckPostponement(std::string const& by, std::string const& to, Postponement* postponement);

// A CLI11 check that accepts a moment (see moment.h).
CLI::Validator MomentValidator();
// A CLI11 check that accepts a number of seconds from 0 to a day, fractions
// allowed ("2", "0.5").
CLI::Validator SecondsValidator();
// A CLI11 check that accepts a whole number from low to high written in
// decimal digits alone: no sign, no blanks, no 0x. Given as transform(), it
// also hands the parser the number without leading zeros, which the parser
// would read as octal.
CLI::Validator WholeNumberValidator(unsigned long long low, unsigned long long high);
// The same for a number that may be negative: an optional "-", then digits.
CLI::Validator SignedNumberValidator(long long low, long long high);
// An event's number as `kjobs events` lists it (decimal digits alone); give it
// as transform(), so that "010" is event 10 and "-1" is refused.
CLI::Validator EventNumberValidator();

// How `agents`, `status` and `check` look at heartbeats: stale after
// staleAfterSeconds, this machine's agents whose process is gone stopped.
AgentsViewOptions AgentsLookOptions(double staleAfterSeconds = kStaleAfter);

// "kjobs VERSION" and "libkjobs VERSION", one a line, without the last line end.
std::string VersionText();

// The option --op with backup, restore, compare (and all when allowAll).
CLI::Option* AddOperationOption(CLI::App* app, std::string* op, bool required, bool allowAll);
// The SessionType of "backup", "restore" or "compare".
int SessionTypeOf(std::string const& op);

// A write of what ("session A", "the schedule zone") whose commit was sent
// but never answered: kUnknownOutcome, and look (a command, "`kjobs
// events`") to see whether it landed before trying again.
Outcome UnknownOutcome(std::string const& what, std::string const& look);

}  // namespace kjobs

#endif  // KJOBS_CLI_COMMANDS_H_
