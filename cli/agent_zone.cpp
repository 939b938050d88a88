// The agent's zone (agent_zone.h) on the zone layer: the zone resolved as
// every command resolves it, firings by the zone layer's firing rule, and
// instants written with the zone's offset.
#include "cli/agent_zone.h"

#include "cli/moment.h"
#include "zones/schedule_zone.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct AgentZone::Impl {
  kjobs::Zone zone;  // UTC until resolved
};

AgentZone::AgentZone() : impl_(std::make_unique<Impl>()) {}
AgentZone::~AgentZone() = default;
AgentZone::AgentZone(AgentZone const& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
AgentZone& AgentZone::operator=(AgentZone const& other) {
  *impl_ = *other.impl_;
  return *this;
}

Outcome AgentZone::Resolve(std::string const& option, QProfile* profile, AgentZone* zone) {
  unsigned long context = 0;
  profile->GetContext(&context);
  std::string error;
  if (!kjobs::ResolveZone(option, profile, context, &zone->impl_->zone, nullptr, &error)) {
    return Failure(Status::kUsage, error);
  }
  return Success();
}

std::string AgentZone::Name() const {
  return impl_->zone.Name();
}

std::optional<kjobs::UnixTime> AgentZone::NextFiring(QEventTrigger const& trigger,
                                                     kjobs::UnixTime after) const {
  kjobs::ZonedFiring firing;
  // The end of the second after: a firing within it is not after it in
  // whole seconds.
  kjobs::Instant const from =
      kjobs::InstantFromUnixSeconds(after) + kjobs::Hundredths(99);
  if (!kjobs::NextZonedFiring(trigger, impl_->zone, from, &firing)) return std::nullopt;
  return kjobs::UnixSeconds(firing.instant);
}

std::string AgentZone::Iso8601(kjobs::UnixTime at) const {
  return kjobs::FormatIso8601(kjobs::InstantFromUnixSeconds(at), impl_->zone);
}

std::string AgentZone::Shown(kjobs::UnixTime at) const {
  kjobs::LocalTime const local = impl_->zone.At(kjobs::InstantFromUnixSeconds(at));
  return FormatMoment(local.wall) + " " + local.abbreviation;
}

kjobs::UnixTime AgentZone::FromWall(QDateTime const& wall) const {
  return kjobs::UnixSeconds(impl_->zone.FromWall(wall).instant);
}

kjobs::UnixTime AgentZone::FromTyped(TypedMoment const& moment, kjobs::UnixTime now) const {
  return kjobs::UnixSeconds(
      InstantOf(moment, impl_->zone, kjobs::InstantFromUnixSeconds(now)).instant);
}

}  // namespace kjobs
