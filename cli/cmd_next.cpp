// kjobs next [--from MOMENT] [--count N] RULE: the next firings of one rule
// in its text form, each computed from the firing before it. One line per
// firing: "YYYY-MM-DD HH:MM:SS" and the weekday. A ONCE rule gives at most
// its one moment, and nothing when that is not after --from. Every rule the
// library reads is taken, each word it ignores with a warning, so that a
// rule another host stored can be previewed as it will fire.
#include <iostream>

#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/rule_check.h"
#include "cli/schedule_view.h"

namespace {

struct NextOptions {
  std::string from;
  std::size_t count = 5;
  std::string rule;
  bool json = false;
};

Outcome run_next(Invocation& invocation, NextOptions const& options) {
  QEventTrigger trigger;
  std::vector<std::string> warnings;
  Outcome const read = ReadRule(options.rule, RuleUse::kPreview, &trigger, &warnings);
  if (!read.ok()) return read;
  for (std::string const& warning : warnings) invocation.Warn(warning);
  std::vector<QDateTime> const firings =
      Firings(trigger, MomentOrNow(options.from), options.count, std::nullopt);
  if (options.json) {
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (QDateTime const& firing : firings) {
      listed.push_back({{"moment", FormatMoment(firing)}, {"weekday", WeekdayName(firing.date)}});
    }
    invocation.PrintJson(listed);
    return Success();
  }
  for (QDateTime const& firing : firings) {
    *invocation.out << FormatMoment(firing) << ' ' << WeekdayName(firing.date) << '\n';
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
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}));
  sub->add_flag("--json", options->json, "Print JSON");
  sub->add_option("RULE", options->rule, "The rule, as \"WEEKLY 22:00:00 MON FRI\"")->required();
  RunWhenChosen(sub, invocation, options, run_next);
}
