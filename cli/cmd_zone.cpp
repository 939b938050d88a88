// kjobs zone [--tz ZONE] [--json], kjobs zone set NAME [--json], kjobs zone
// unset [--json]: the zone the schedule's wall times are read in, where that
// choice comes from, and the profile's schedule zone that every machine
// sharing the profile reads (its reads and edits are the application
// layer's: app/view_zone.h, app/zone_edits.h).
#include <iostream>

#include "app/json_documents.h"
#include "app/zone_edits.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

struct ZoneOptions {
  std::string tz;
  bool json = false;
};

struct ZoneSetOptions {
  std::string name;
  bool json = false;
};

Outcome run_zone(Invocation& invocation, ZoneOptions const& options) {
  ZoneView view;
  Outcome const outcome = OpenZoneView(invocation, options.tz, &view);
  if (!outcome.ok()) return outcome;
  kjobs::Zone const& zone = view.zone;
  kjobs::ZoneSource const source = view.source;
  std::string const& stored = view.stored;
  if (options.json) {
    invocation.PrintJson(ZoneDocument(zone, source, stored));
    return Success();
  }
  *invocation.out << zone.Name() << " (" << kjobs::ZoneSourceName(source) << ")\n";
  if (source != kjobs::ZoneSource::kProfile) {
    *invocation.out << "profile's schedule zone: " << (stored.empty() ? "none" : stored) << '\n';
  }
  return Success();
}

Outcome run_zone_set(Invocation& invocation, ZoneSetOptions const& options) {
  kjobs::Zone zone;
  std::string error;
  // Checked before the profile is opened: a wrong name creates nothing.
  if (!kjobs::Zone::Load(options.name, &zone, &error)) return Failure(Status::kUsage, error);
  // `zone set` makes the profile when it does not exist yet.
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kCreate, &opened);
  if (outcome.ok()) outcome = OutcomeOf(StoreScheduleZone(opened->profile(), options.name));
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json, "the schedule's wall times are read in " + options.name,
                    {{"done", "set-zone"}, {"profile-zone", options.name}});
  return Success();
}

Outcome run_zone_unset(Invocation& invocation, ZoneSetOptions const& options) {
  // `zone unset` has nothing to remove from a profile that does not exist,
  // and makes none.
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (outcome.ok()) outcome = OutcomeOf(RemoveScheduleZone(opened->profile()));
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json,
                    "the profile has no schedule zone; each machine reads wall times in its own",
                    {{"done", "unset-zone"}, {"profile-zone", nullptr}});
  return Success();
}

}  // namespace

void setup_zone(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<ZoneOptions>();
  CLI::App* sub = app.add_subcommand(
      "zone", "Show the time zone of the schedule's wall times, or set the profile's");
  AddZoneOption(sub, &options->tz);
  sub->add_flag("--json", options->json, "Print JSON");
  // `zone` alone shows; its own callback runs after a chosen set or unset,
  // which then keeps its work.
  sub->callback([invocation, options, sub] {
    if (!sub->get_subcommands().empty()) return;
    invocation->run = [options](Invocation& self) { return run_zone(self, *options); };
  });

  auto setOptions = std::make_shared<ZoneSetOptions>();
  CLI::App* set = sub->add_subcommand(
      "set", "Store the profile's schedule zone, read by every machine that shares the profile");
  set->add_option("NAME", setOptions->name, "A zone of the tz database, such as Europe/Berlin")
      ->required();
  AddReportJsonFlag(set, &setOptions->json);
  RunWhenChosen(set, invocation, setOptions, run_zone_set);

  auto unsetOptions = std::make_shared<ZoneSetOptions>();
  CLI::App* unset = sub->add_subcommand(
      "unset", "Remove the profile's schedule zone (each machine then uses its own)");
  AddReportJsonFlag(unset, &unsetOptions->json);
  RunWhenChosen(unset, invocation, unsetOptions, run_zone_unset);
}

}  // namespace kjobs
