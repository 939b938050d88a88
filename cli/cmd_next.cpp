// kjobs next [--from MOMENT] [--count N] [--tz ZONE] RULE: the next firings
// of one rule in its text form, each the first after the one before, read
// in the command's zone. One line per firing: "YYYY-MM-DD HH:MM:SS", the
// zone's abbreviation and offset, the weekday, and a note where the wall
// time falls in a gap or a fold. A ONCE rule gives at most its one moment,
// and nothing when that is not after --from. Every rule the library reads
// is taken, each word it ignores with a warning, so that a rule another host
// stored can be previewed as it will fire.
#include <iostream>

#include "app/json_documents.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/rule_check.h"
#include "app/schedule_view.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

struct NextOptions {
  std::string from;
  std::size_t count = 5;
  std::string rule;
  std::string tz;
  bool json = false;
};

Outcome run_next(Invocation& invocation, NextOptions const& options) {
  QEventTrigger trigger;
  std::vector<std::string> ruleWarnings;
  Outcome outcome = ReadRule(options.rule, RuleUse::kPreview, &trigger, &ruleWarnings);
  if (!outcome.ok()) return outcome;
  for (std::string const& warning : ruleWarnings) invocation.Warn(warning);
  kjobs::Zone zone;
  outcome = ChooseZoneWithoutProfile(invocation, options.tz, &zone);
  if (!outcome.ok()) return outcome;
  kjobs::Instant const from = InstantOrNow(options.from, zone, kjobs::InstantNow());
  std::vector<kjobs::ZonedFiring> const firings =
      ZonedFirings(trigger, zone, from, options.count, std::nullopt);
  ClockChangeWarnings warnings(invocation, zone);
  for (kjobs::ZonedFiring const& firing : firings) warnings.Note(firing);
  std::string const none = NextWarning(firings, zone, from);
  if (!none.empty()) invocation.Warn(none);
  if (options.json) {
    invocation.PrintJson(FiringsDocument(firings, zone));
    return Success();
  }
  for (kjobs::ZonedFiring const& firing : firings) {
    std::string const note = FiringNote(firing);
    *invocation.out << FormatFiring(firing) << (note.empty() ? "" : "  " + note) << '\n';
  }
  return Success();
}

}  // namespace

void setup_next(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<NextOptions>();
  CLI::App* sub = app.add_subcommand("next", "Show when a rule fires next");
  sub->add_option("--from", options->from, "Firings after this moment (default now)")
      ->check(MomentValidator());
  sub->add_option("--count", options->count, "How many firings (default 5)")
      ->transform(WholeNumberValidator(1, 100000));
  AddZoneOption(sub, &options->tz);
  sub->add_flag("--json", options->json, "Print JSON");
  sub->add_option("RULE", options->rule, "The rule, as \"WEEKLY 22:00:00 MON FRI\"")->required();
  RunWhenChosen(sub, invocation, options, run_next);
}

}  // namespace kjobs
