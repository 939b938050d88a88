// kjobs history [EVENT] [--since MOMENT] [--tz ZONE] [--json]: the journal,
// newest first: when each run started (or the firing was recorded skipped or
// missed), the event, the firing it stood for, its result, how long it took,
// where it ran and its run id, and what its engine reported (snapshot, files
// and bytes). --json adds the last output; --output RUN_ID prints one run's
// kept output as text.
//
// kjobs history --keep N [--max-age DURATION|none] [--json] (either option
// alone too) sets how much of the journal each event keeps, the rest
// unchanged, and trims the journal to it at once; --retention [--json]
// shows the setting.
#include <algorithm>

#include "agent/journal.h"
#include "app/journal_retention_edit.h"
#include "app/journal_rows.h"
#include "app/json_documents.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/run_text.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// The options of `history`, bound field by field in setup_history and read when the command's work
// runs. They select one of three paths: retention, keep or maxAge lead to run_retention, a
// non-empty output prints one run's text through PrintOutput, and anything else lists the journal
// entry by entry. The validators attached in setup_history check the typed text first, so the
// functions below parse it again without handling a bad value.
struct HistoryOptions {
  unsigned long event = 0;  // 0: every event
  std::string since;
  std::string tz;
  std::string output;  // --output RUN_ID
  bool json = false;
  // Unset means --keep was not typed, which leaves the stored number alone. A typed value has
  // passed the range check from 1 to kMostKept.
  std::optional<std::size_t> keep;
  std::string maxAge;  // a duration, or "none"
  bool retention = false;
};

// Runs by hand have a cap of their own that never exceeds the general one, hence the min: with a
// hand cap of 20, keeping 100 shows 20 and keeping 5 shows 5.
std::string RetentionLine(kjobs::JournalRetention const& retention) {
  std::string line = "the journal keeps " + std::to_string(retention.keep) +
                     (retention.keep == 1 ? " entry" : " entries") + " per event (runs by hand: " +
                     std::to_string(std::min(retention.keep, kjobs::Journal::kKeptManualRuns)) +
                     "), ";
  line += retention.maxAge ? "none older than " + kjobs::FormatDuration(*retention.maxAge)
                           : std::string("no age limit");
  return line;
}

// --retention, --keep and --max-age.
Outcome run_retention(Invocation& invocation, HistoryOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  // Either setting option makes this a change. Without one the profile is opened for reading only.
  bool const change = options.keep || !options.maxAge.empty();
  Outcome outcome = invocation.Open(change ? ProfileMode::kWrite : ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  QProfile* store = opened->profile()->Store();
  kjobs::JournalRetention retention;
  // The stored setting is read even before a change, because SetRetention takes the whole setting:
  // an option that was not typed must carry its stored value through.
  outcome = OutcomeOf(ReadRetention(store, &retention));
  if (!outcome.ok()) return outcome;
  if (!change) {
    if (options.json) {
      // No removed count is passed here, since showing the setting trims nothing; the change below
      // passes the real number, which may be 0.
      invocation.PrintJson(RetentionDocument(retention, std::nullopt));
    } else {
      *invocation.out << RetentionLine(retention) << '\n';
    }
    return Success();
  }
  if (options.keep) retention.keep = *options.keep;
  // Three cases: "none" clears the age limit, a duration replaces it, and an empty text leaves the
  // stored one as it was read.
  if (options.maxAge == "none") {
    retention.maxAge.reset();
  } else if (!options.maxAge.empty()) {
    Seconds age = 0;
    // The returned complaint is not looked at because the --max-age validator has already run this
    // same parse with the same upper bound. Code that fills maxAge by another way must check it
    // first, or a rejected text could be stored as an age of 0.
    kjobs::ParseDurationUpTo(options.maxAge, kjobs::JournalRetention::kMostAge, &age);
    retention.maxAge = age;
  }
  std::size_t removed = 0;
  // Saving and trimming are one call, which is given the present time and reports back how many
  // entries went.
  outcome = OutcomeOf(
      SetRetention(store, retention, kjobs::UnixSeconds(kjobs::InstantNow()), &removed));
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json,
                    RetentionLine(retention) + "; " + std::to_string(removed) +
                        (removed == 1 ? " entry" : " entries") + " removed",
                    RetentionDocument(retention, removed));
  return Success();
}

// --output RUN_ID: the run's kept output (its last 4 KiB) as text, each
// line shown as stored text is.
Outcome PrintOutput(Invocation& invocation, QProfile* store, std::string const& runId) {
  kjobs::RunEntry entry;
  AppStatus const found = FindRun(store, runId, &entry);
  // An unknown run id gets a message naming the id and its own exit status; the other failures go
  // through the general mapping below.
  if (found.code == AppCode::kNotFound) {
    return Failure(Status::kNoInput, "no run " + runId + " in the journal (see `kjobs history`)");
  }
  if (!found.ok()) return OutcomeOf(found);
  std::size_t start = 0;
  // Cuts the output at each newline and prints the pieces. "a\nb" and "a\nb\n" both give two
  // lines, a blank line in the middle stays blank, and an empty output prints nothing.
  while (start < entry.output.size()) {
    std::size_t const newline = entry.output.find('\n', start);
    std::size_t const end = newline == std::string::npos ? entry.output.size() : newline;
    *invocation.out << kjobs::ShownText(std::string_view(entry.output).substr(start, end - start))
                    << '\n';
    // After a last line without a newline, start is one past the size. The loop condition catches
    // that before substr, which throws for a start beyond the end.
    start = end + 1;
  }
  return Success();
}



Outcome run_history(Invocation& invocation, HistoryOptions const& options) {
  // Checked before anything is opened, because run_retention opens the profile itself in the mode
  // it needs. The parser refuses these options together with an event, --since, --output or --tz,
  // so no typed filter is dropped here.
  if (options.retention || options.keep || !options.maxAge.empty()) {
    return run_retention(invocation, options);
  }
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome const outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  if (!options.output.empty()) return PrintOutput(invocation, opened->profile()->Store(), options.output);
  std::optional<kjobs::UnixTime> since;
  if (!options.since.empty()) {
    // The dereference relies on MomentValidator having accepted the text. The moment is read in
    // the zone opened above, so this cannot move ahead of OpenAgentProfile.
    since = TypedInstant(zone, *ParseMoment(options.since), kjobs::UnixSeconds(kjobs::InstantNow()));
  }

  // Each entry is written as it is read: the journal is never held whole.
  JsonArrayWriter listed(*invocation.out);
  // Set by the text callback alone. An empty JSON listing needs no sentence in its place, so only
  // the text form asks whether something was printed.
  bool any = false;
  auto json = [&](kjobs::RunEntry&& entry) {
    listed.Add(HistoryItem(entry, zone));
    return true;
  };
  auto text = [&](kjobs::RunEntry&& entry) {
    any = true;
    std::string line = zone.Shown(EntryMoment(entry)) + "  event " + std::to_string(entry.event) + "  ";
    // A run by hand stands for no scheduled firing, so "run now" takes the place of the firing's
    // time.
    line += entry.record.manual ? std::string("run now") : "for " + zone.Shown(entry.record.scheduled);
    line += std::string("  ") + kjobs::RunStateName(entry.record.state);
    bool const failed = entry.record.state == kjobs::RunState::kFailed ||
                        entry.record.state == kjobs::RunState::kTimedOut;
    // A signal outranks the exit status: a failed run with signal 9 shows "(signal 9)" whatever
    // its status, one with no signal and status 3 shows "(exit 3)". With neither, the state stands
    // alone and the reason at the line's end has to explain it.
    if (failed && entry.signal != 0) {
      line += " (signal " + std::to_string(entry.signal) + ")";
    } else if (failed && entry.exitStatus > 0) {
      line += " (exit " + std::to_string(entry.exitStatus) + ")";
    }
    if (entry.catchUp) line += ", catch-up";
    if (entry.missed > 0) line += ", " + std::to_string(entry.missed) + " missed";
    // A span is shown only for a run that both started and ended. Entries with no start, and runs
    // still going, have no finished duration to print.
    if (entry.started != 0 && entry.record.state != kjobs::RunState::kRunning) {
      line += "  " + ShownSpan(entry.durationMs);
    }
    std::string const figures = RunFigures(entry);
    if (!figures.empty()) line += "  " + figures;
    // From here each stored text is added only when present and passes through ShownText, as it
    // comes from the journal and not from this program.
    if (!entry.snapshot.empty()) line += "  snapshot " + kjobs::ShownText(ShownSnapshot(entry.snapshot));
    if (!entry.machine.empty()) line += "  on " + kjobs::ShownText(entry.machine);
    if (!entry.runId.empty()) line += "  run " + kjobs::ShownText(entry.runId);
    if (!entry.reason.empty()) line += "  (" + kjobs::ShownText(entry.reason) + ")";
    *invocation.out << line << '\n';
    return true;
  };
  std::vector<LeftOut> leftOut;
  // The whole call is repeated in both arms because the two callbacks are lambdas of different
  // types, which a conditional expression cannot choose between.
  AppStatus const read =
      options.json ? ReadHistory(opened->profile()->Store(), options.event, since, json, &leftOut)
                   : ReadHistory(opened->profile()->Store(), options.event, since, text, &leftOut);
  // Entries that were left out are gathered during the read and warned of after it, also when the
  // read itself failed.
  for (LeftOut const& entry : leftOut) invocation.Warn(LeftOutWarning(entry));
  if (!read.ok()) return OutcomeOf(read);
  if (options.json) {
    listed.End();
  } else if (!any) {
    *invocation.out << (options.event != 0 || since ? "no journal entries match"
                                                    : "no runs in the journal")
                    << '\n';
  }
  return Success();
}

}  // namespace

void setup_history(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<HistoryOptions>();
  CLI::App* sub = app.add_subcommand("history", "The journal of runs, newest first");
  sub->add_option("event", options->event, "Only this event's runs")
      ->transform(EventNumberValidator());
  sub->add_option("--since", options->since, "Only entries from this moment on")
      ->check(MomentValidator());
  sub->add_option("--tz", options->tz, "The zone of the moments shown and given");
  sub->add_flag("--json", options->json, "Print JSON");
  // CLI11 looks up an excluded option by name at once and throws if it does not exist, so --json,
  // --since and event must be added above this line.
  sub->add_option("--output", options->output,
                  "Print the kept output (its last 4 KiB) of the run of this id, as text")
      ->type_name("RUN_ID")
      ->excludes("--json")
      ->excludes("--since")
      ->excludes("event");
  auto* keep = sub->add_option("--keep", options->keep,
                               "Keep this many entries per event from now on (default 100; runs by "
                               "hand apart, at most 20), and trim the journal to it now")
                   ->type_name("N")
                   ->check(WholeNumberValidator(1, kjobs::JournalRetention::kMostKept));
  auto* maxAge =
      sub->add_option("--max-age", options->maxAge,
                      "Keep no entry older than this (90m, 36h, 30d; none: no age limit, the "
                      "default) from now on, and trim the journal to it now")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                // "none" is let through before the parse because it is not a duration;
                // run_retention tests for the same word. In a CLI11 validator an empty string
                // means accepted.
                if (text == "none") return "";
                Seconds age = 0;
                std::string const why =
                    kjobs::ParseDurationUpTo(text, kjobs::JournalRetention::kMostAge, &age);
                if (!why.empty()) return why;
                // The parse enforces only the upper bound, so the lower one is tested here: 90m
                // passes, 30s is refused.
                if (age < kjobs::JournalRetention::kLeastAge) return "an age limit is 1m or more";
                return "";
              },
              "DURATION|none"));
  auto* retention =
      sub->add_flag("--retention", options->retention,
                    "Show how many entries, and how old, the journal keeps per event");
  // Retention works on the whole journal, so its three options refuse those that narrow or format
  // a listing. --json is left out of the list because run_retention honours it.
  for (CLI::Option* setting : {keep, maxAge, retention}) {
    setting->excludes("--output")->excludes("--since")->excludes("event")->excludes("--tz");
  }
  // --keep and --max-age may be given together, but neither with --retention, which only shows the
  // setting.
  keep->excludes(retention);
  maxAge->excludes(retention);
  RunWhenChosen(sub, invocation, options, run_history);
}

}  // namespace kjobs
