// The agent's zone (agent_zone.h) on the zone layer: the zone resolved as
// every command resolves it, firings by the zone layer's firing rule, and
// instants written with the zone's offset.
#include "agent/agent_zone.h"

#include <cstdio>

#include "zones/schedule_zone.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct AgentZone::Impl {
  kjobs::Zone zone;  // UTC until resolved
};

AgentZone::AgentZone() : impl_(std::make_unique<Impl>()) {}
AgentZone::AgentZone(kjobs::Zone const& zone) : impl_(std::make_unique<Impl>()) {
  impl_->zone = zone;
}
AgentZone::~AgentZone() = default;
AgentZone::AgentZone(AgentZone const& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
AgentZone& AgentZone::operator=(AgentZone const& other) {
  *impl_ = *other.impl_;
  return *this;
}

bool AgentZone::Resolve(std::string const& option, QProfile* profile, AgentZone* zone,
                        std::string* error) {
  unsigned long context = 0;
  profile->GetContext(&context);
  kjobs::Zone resolved;
  if (!kjobs::ResolveZone(option, profile, context, &resolved, nullptr, error)) return false;
  zone->impl_->zone = resolved;
  return true;
}

std::string AgentZone::Name() const {
  return impl_->zone.Name();
}

kjobs::Zone const& AgentZone::zone() const {
  return impl_->zone;
}

std::optional<UnixTime> AgentZone::NextFiring(QEventTrigger const& trigger, UnixTime after) const {
  kjobs::ZonedFiring firing;
  // The end of the second after: a firing within it is not after it in
  // whole seconds.
  kjobs::Instant const from = kjobs::InstantFromUnixSeconds(after) + kjobs::Hundredths(99);
  if (!kjobs::NextZonedFiring(trigger, impl_->zone, from, &firing)) return std::nullopt;
  return kjobs::UnixSeconds(firing.instant);
}

std::string AgentZone::Iso8601(UnixTime at) const {
  return kjobs::FormatIso8601(kjobs::InstantFromUnixSeconds(at), impl_->zone);
}

std::string AgentZone::Shown(UnixTime at) const {
  kjobs::LocalTime const local = impl_->zone.At(kjobs::InstantFromUnixSeconds(at));
  QDateTime const& wall = local.wall;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", wall.date.GetYear(),
                wall.date.GetMonth(), wall.date.GetDay(), wall.time.GetHours(),
                wall.time.GetMinutes(), wall.time.GetSeconds());
  return std::string(text) + " " + local.abbreviation;
}

UnixTime AgentZone::FromWall(QDateTime const& wall) const {
  return kjobs::UnixSeconds(impl_->zone.FromWall(wall).instant);
}

}  // namespace kjobs
