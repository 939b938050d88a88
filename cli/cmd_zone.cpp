// kjobs zone [--tz ZONE] [--json], kjobs zone set NAME [--json], kjobs zone
// unset [--json]: the zone the schedule's wall times are read in, where that
// choice comes from, and the profile's schedule zone that every machine
// sharing the profile reads.
#include <iostream>

#include "app/json_documents.h"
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

// Writes the setting through write, under its lock; reports a refusal.
// `zone set` makes the profile when it does not exist yet; `zone unset` has
// nothing to remove from a profile that does not exist, and makes none.
template <typename Write>
Outcome WriteZoneSetting(Invocation& invocation, ProfileMode mode, Write write) {
  std::unique_ptr<OpenProfile> opened;
  Outcome const outcome = invocation.Open(mode, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();
  unsigned long context = 0;
  unsigned long status = profile->GetContext(&context);
  if (status == kProfileOk) status = write(profile, context);
  if (status == kProfileLocked) {
    return Failure(Status::kTempFail,
                   "the schedule zone is locked by another writer; nothing was changed, try again");
  }
  if (status == kProfileOutcomeUnknown) return UnknownOutcome("the schedule zone", "`kjobs zone`");
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("the schedule zone was not saved; nothing was changed", status));
  }
  return Success();
}

Outcome run_zone_set(Invocation& invocation, ZoneSetOptions const& options) {
  kjobs::Zone zone;
  std::string error;
  // Checked before the profile is opened: a wrong name creates nothing.
  if (!kjobs::Zone::Load(options.name, &zone, &error)) return Failure(Status::kUsage, error);
  Outcome const outcome =
      WriteZoneSetting(invocation, ProfileMode::kCreate, [&](GuardedProfile* profile, unsigned long context) {
        return kjobs::SetScheduleZoneName(profile, context, options.name);
      });
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json, "the schedule's wall times are read in " + options.name,
                    {{"done", "set-zone"}, {"profile-zone", options.name}});
  return Success();
}

Outcome run_zone_unset(Invocation& invocation, ZoneSetOptions const& options) {
  Outcome const outcome =
      WriteZoneSetting(invocation, ProfileMode::kWrite, [](GuardedProfile* profile, unsigned long context) {
        return kjobs::ClearScheduleZone(profile, context);
      });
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
