// What every subcommand shares (commands.h): the declaration of the whole
// command line, opening the profile, warnings, JSON output, the line of a
// change of unknown outcome, and the validators and helpers of the command
// line.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <iostream>

#include "cli/commands.h"
#include "cli/lock_holders.h"
#include "cli/moment.h"
#include "cli/parse_errors.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"
#include "stores/pg_profile.h"
#include "vocabulary/session_type.h"

namespace kjobs {

// Gives the subcommands an opened profile, ways to print, checks for typed values and the declared
// command line. DeclareCommandLine binds the global options, so parsing fills profile and
// lockWaitSeconds before the chosen work calls Open, which reads them. Open also installs a
// callback that notes in refusedLockHolder who held a refused PostgreSQL lock, and LockHolders
// later returns that note. The validators return an empty text to accept a value and a message to
// refuse it; the whole number checks also rewrite the text they accept.
Outcome Invocation::Open(ProfileMode mode, std::unique_ptr<OpenProfile>* opened) const {
  // A given store wins over the profile's name. It gets neither the lock wait nor the callback set
  // below, and kWrite and kCreate come out alike, since only kRead is told apart.
  if (store) {
    std::unique_ptr<QProfile> given = store();
    if (given == nullptr) return Failure(Status::kSoftware, "no store was given");
    *opened = std::make_unique<OpenProfile>(std::move(given), "the given profile",
                                            mode == ProfileMode::kRead);
    return Success();
  }
  Outcome const outcome = OpenProfileNamed(ResolveProfileName(profile), mode, opened);
  if (outcome.ok()) {
    GuardedProfile* guarded = (*opened)->profile();
    // The wait is cut to whole milliseconds: 0.5 seconds becomes 500, and 0.0004 becomes 0.
    guarded->SetLockWait(
        std::chrono::milliseconds(static_cast<long long>(lockWaitSeconds * 1000)));
    // The server is asked at the moment of the refusal, while the connection is still open. The
    // callback shares ownership of the holder string, but pg is a bare pointer and good only while
    // the opened profile keeps its store.
    if (auto* pg = dynamic_cast<QPgProfile*>(guarded->Store())) {
      std::shared_ptr<std::string> holder = refusedLockHolder;
      guarded->OnLockRefused(
          [pg, holder](std::string const& section) { *holder = pg->LockHolder(section); });
    }
  }
  return outcome;
}

std::string Invocation::LockHolders() const {
  std::string const name = ResolveProfileName(profile);
  // For PostgreSQL this is the text noted at the refusal, empty when nothing was noted; a SQLite
  // file is examined at the time of this call.
  if (QPgProfile::IsConnectionUri(name)) return *refusedLockHolder;
  return kjobs::SqliteLockHolders(name);
}

void Invocation::Warn(std::string const& text) const {
  *err << "kjobs: warning: " << kjobs::ShownText(text) << '\n';
}

void Invocation::PrintJson(nlohmann::ordered_json const& value) const {
  kjobs::WriteJson(*out, value);
}

// Prints just one of the two forms. The line is escaped here, so callers pass stored names as they
// are, while the object goes to the JSON writer without that escaping.
void Invocation::Report(bool json, std::string const& line,
                        nlohmann::ordered_json const& what) const {
  if (json) {
    PrintJson(what);
  } else {
    *out << kjobs::ShownText(line) << '\n';
  }
}

namespace {

// Every --tz of app and the commands below it takes ZoneNameGiven's check,
// whichever file declared it.
void CheckZoneOptions(CLI::App* app) {
  if (CLI::Option* tz = app->get_option_no_throw("--tz")) tz->check(ZoneNameGiven());
  // The filter makes CLI11 go through the declared subcommands. Without an argument
  // get_subcommands returns those the parse has chosen, and nothing is parsed yet.
  for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; })) {
    CheckZoneOptions(sub);
  }
}

}  // namespace

void DeclareCommandLine(CLI::App& app, Invocation* invocation) {
  app.require_subcommand(1);
  // Lets a global option follow the subcommand, as in `kjobs sessions --wait 5`. A subcommand
  // copies this setting from its parent when it is added, so it has to be set before the setup
  // calls.
  app.fallthrough();
  // One line for a wrong command line, like every other failure.
  app.failure_message([](CLI::App const* failed, CLI::Error const& error) {
    return "kjobs: " + ShownText(DescribeParseError(*failed, error)) + "\n";
  });
  app.set_version_flag("--version", VersionText(), "Print the version of kjobs and of libkjobs");
  app.add_option("--profile", invocation->profile,
                 "The profile: a SQLite file, or a postgresql:// URI "
                 "(default $XDG_DATA_HOME/kjobs/profile.db)")
      ->envname("KJOBS_PROFILE");
  app.add_option("--wait", invocation->lockWaitSeconds,
                 "Seconds to wait for a lock another writer holds (default 0: fail at once)")
      ->envname("KJOBS_LOCK_WAIT")
      ->check(SecondsValidator());

  setup_sessions(app, invocation);
  setup_new(app, invocation);
  setup_set(app, invocation);
  setup_show(app, invocation);
  setup_select(app, invocation);
  setup_unselect(app, invocation);
  setup_copy(app, invocation);
  setup_rename(app, invocation);
  setup_delete(app, invocation);
  setup_events(app, invocation);
  setup_event(app, invocation);
  setup_pause(app, invocation);
  setup_policy(app, invocation);
  setup_agenda(app, invocation);
  setup_calendar(app, invocation);
  setup_next(app, invocation);
  setup_dump(app, invocation);
  setup_zone(app, invocation);
  setup_agent(app, invocation);
  setup_serve(app, invocation);
  setup_run(app, invocation);
  setup_status(app, invocation);
  setup_history(app, invocation);
  setup_agents(app, invocation);
  setup_limit(app, invocation);
  setup_check(app, invocation);
  setup_metrics(app, invocation);
  setup_notify(app, invocation);
  setup_version(app, invocation);
  setup_completion(app, invocation);
  // Has to stay after the setup calls: the walk reaches only options that are already declared,
  // and a --tz added later would go without the check.
  CheckZoneOptions(&app);
}

void AddReportJsonFlag(CLI::App* sub, bool* json) {
  sub->add_flag("--json", *json, "Print what was done as JSON");
}

CLI::Validator MomentValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // The parsed moment is dropped and the text stays as typed, so the user of the option has
        // to parse it again.
        if (ParseMoment(text)) return {};
        return "malformed moment \"" + text +
               "\"; expected YYYY-MM-DDTHH:MM:SS (or with a space), optionally followed by Z "
               "or an offset such as +02:00; a date YYYY-MM-DD; or a time HH:MM";
      },
      "MOMENT");
}

CLI::Validator SecondsValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string const expected = "expected seconds from 0 to 86400, not \"" + text + "\"";
        // The character check keeps out forms that strtod would take, such as "1e3", "inf", "nan",
        // a sign or leading blanks.
        if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
          return expected;
        }
        char* end = nullptr;
        errno = 0;
        double const seconds = std::strtod(text.c_str(), &end);
        // The end pointer catches what passes the character check but is no number: "1.2.3" stops
        // at the second point and "." converts nothing. The bound itself is allowed, so 86400
        // passes and 86400.5 does not.
        if (errno != 0 || *end != '\0' || seconds < 0 || seconds > 86400) {
          return expected;
        }
        return {};
      },
      "SECONDS");
}

// An event's number: decimal digits alone, so that "-1" is refused rather
// than read as the largest number.
CLI::Validator EventNumberValidator() {
  // The upper bound is that of unsigned long, whose size depends on the platform. The inner
  // check's own message is dropped for one that points to `kjobs events`.
  CLI::Validator digits = WholeNumberValidator(0, std::numeric_limits<unsigned long>::max());
  return CLI::Validator(
      [digits](std::string& text) -> std::string {
        std::string const typed = text;
        if (digits(text).empty()) return {};  // text is now the number as the parser reads it
        return "expected an event's number as `kjobs events` lists it, not \"" + typed + "\"";
      },
      "NUMBER");
}

CLI::Validator WholeNumberValidator(unsigned long long low, unsigned long long high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        std::string const expected =
            "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        // Runs before strtoull, which would skip blanks, take a plus sign and turn "-1" into the
        // largest value instead of failing.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return expected + ", not \"" + text + "\"";
        }
        // strtoull sets errno on overflow but does not clear it on success, so an old value would
        // refuse a good number. The range test alone is not enough: on overflow the result is the
        // largest value, which passes when high is that same value.
        errno = 0;
        unsigned long long const value = std::strtoull(text.c_str(), nullptr, 10);
        if (errno != 0 || value < low || value > high) return expected + ", not " + text;
        // The parser converts with C's base prefixes ("010" would be 8): it
        // is handed the number without leading zeros.
        text = std::to_string(value);
        return {};
      },
      "NUMBER");
}

CLI::Validator SignedNumberValidator(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // The index of the first digit: 1 for "-7", 0 for "7". The size test below then refuses
        // both the empty text (0 equals 0) and a lone "-" (1 equals 1), and the search from that
        // index refuses "--5".
        std::size_t const digits = text.empty() || text[0] != '-' ? 0 : 1;
        if (text.size() == digits ||
            text.find_first_not_of("0123456789", digits) != std::string::npos) {
          return "expected a whole number, not \"" + text + "\"";
        }
        errno = 0;
        long long const value = std::strtoll(text.c_str(), nullptr, 10);
        if (errno != 0 || value < low || value > high) {
          return "expected a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not " + text;
        }
        // For example, "-007" becomes "-7" and "-0" becomes "0".
        text = std::to_string(value);  // as above: no leading zeros
        return {};
      },
      "NUMBER");
}

// CLI11 keeps a reference to *op and writes it during the parse, so the string must live until
// then. Without --op it keeps the value the caller gave it, such as "all" in the sessions command.
CLI::Option* AddOperationOption(CLI::App* app, std::string* op, bool required, bool allowAll) {
  std::vector<std::string> choices = {"backup", "restore", "compare"};
  if (allowAll) choices.push_back("all");
  CLI::Option* option = app->add_option("--op", *op,
                                        "The operation: backup, restore or compare" +
                                            std::string(allowAll ? " (or all)" : ""))
                            ->check(CLI::IsMember(choices, CLI::ignore_case));
  if (required) option->required();
  return option;
}

int SessionTypeOf(std::string const& op) {
  if (op == "restore") return kRestoreSession;
  if (op == "compare") return kCompareSession;
  return kBackupSession;
}

// Has a status of its own because the change may already be stored: a plain failure would invite a
// retry that could apply it twice. The look text is put into the message as given, so callers
// bring their own quotes around the command.
Outcome UnknownOutcome(std::string const& what, std::string const& look) {
  return Failure(Status::kUnknownOutcome,
                 StoreMessage(what + ": the change may or may not have been saved",
                              kProfileOutcomeUnknown) +
                     "; see with " + look + " whether it was before trying again");
}

}  // namespace kjobs
