// The zone a command reads wall times in (--tz, KJOBS_TZ, the profile's
// schedule zone, the system's zone; chosen by app/view_zone.h), the profile
// opened with it for a view (and for the agent's side, with the schedule),
// the zone view, and the warnings of clock changes that move the firings a
// command shows.
#ifndef KJOBS_CLI_ZONE_CHOICE_H_
#define KJOBS_CLI_ZONE_CHOICE_H_

#include <memory>
#include <set>
#include <string>

#include <CLI/CLI.hpp>

#include "agent/agent_schedule.h"
#include "agent/agent_zone.h"
#include "app/view_zone.h"
#include "cli/outcome.h"
#include "cli/profile_access.h"
#include "zones/schedule_zone.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct Invocation;

// The option --tz ZONE of a command that shows firings.
CLI::Option* AddZoneOption(CLI::App* app, std::string* tz);

// The check of every command's --tz (see DeclareCommandLine): a name is
// given, never the empty text.
CLI::Validator ZoneNameGiven();

// The zone for a command that has its profile open (profile may be null for
// one that works without a profile). A name that is no zone is kUsage.
Outcome ChooseZone(std::string const& tzOption, GuardedProfile* profile, kjobs::Zone* zone,
                   kjobs::ZoneSource* source = nullptr);

// The profile opened in mode and the zone of tzOption chosen in it: what
// every view of the profile begins with, the command's and the console's.
Outcome OpenForView(Invocation const& invocation, ProfileMode mode, std::string const& tzOption,
                    std::unique_ptr<OpenProfile>* opened, kjobs::Zone* zone);

// The profile opened in mode and the zone of tz chosen in it, as an
// AgentZone, and, when schedule is not null, the schedule read (a read that
// failed is reported, never taken for an empty schedule): what agent, run,
// status and history begin with.
Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule);

// The zone view (app/view_zone.h) of the profile opened to read, for `zone`
// and the console.
Outcome OpenZoneView(Invocation const& invocation, std::string const& tzOption, ZoneView* view);

// The zone for a command that needs no profile of its own (`next`): the
// profile is opened only when --tz and KJOBS_TZ name none, and a profile
// that does not exist yet stores no zone.
Outcome ChooseZoneWithoutProfile(Invocation const& invocation, std::string const& tzOption,
                                 kjobs::Zone* zone);

// One warning line on the error stream for each clock change that moves a
// firing shown (a wall time in a gap or a fold), the first time one does:
//   kjobs: warning: Europe/Berlin: clocks go forward from 02:00 to 03:00 on
//   2026-03-29 (CET +0100 to CEST +0200); firings at wall times in between
//   run at 03:00
class ClockChangeWarnings {
 public:
  ClockChangeWarnings(Invocation const& invocation, kjobs::Zone const& zone)
      : invocation_(invocation), zone_(zone) {}

  void Note(kjobs::ZonedFiring const& firing);

 private:
  Invocation const& invocation_;
  kjobs::Zone const& zone_;
  std::set<std::int64_t> warned_;  // the instants of the changes already told
};

}  // namespace kjobs

#endif  // KJOBS_CLI_ZONE_CHOICE_H_
