// The agent's zone (agent_zone.h). Until the zone layer is in, wall times
// are read as UTC.
#include "cli/agent_zone.h"

#include <cstdio>

namespace kjobs {

namespace {

long EpochSerialDay() {
  QDate epoch;
  epoch.SetDate(1970, 1, 1);
  return epoch.GetSerialDay();
}

kjobs::UnixTime UtcSeconds(QDateTime const& moment) {
  return (moment.date.GetSerialDay() - EpochSerialDay()) * 86400LL +
         moment.time.GetTotalHundredths() / 100;
}

QDateTime UtcMoment(kjobs::UnixTime at) {
  QDateTime moment;
  long const days = static_cast<long>(at >= 0 ? at / 86400 : (at - 86399) / 86400);
  long const seconds = static_cast<long>(at - days * 86400LL);
  moment.date.SetSerialDay(EpochSerialDay() + days);
  moment.time.SetTime(seconds / 3600, seconds / 60 % 60, seconds % 60, 0);
  return moment;
}

}  // namespace

struct AgentZone::Impl {};

AgentZone::AgentZone() : impl_(std::make_unique<Impl>()) {}
AgentZone::~AgentZone() = default;
AgentZone::AgentZone(AgentZone const& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
AgentZone& AgentZone::operator=(AgentZone const& other) {
  *impl_ = *other.impl_;
  return *this;
}

Outcome AgentZone::Resolve(std::string const&, QProfile*, AgentZone*) {
  return Success();
}

std::string AgentZone::Name() const {
  return "UTC";
}

std::optional<kjobs::UnixTime> AgentZone::NextFiring(QEventTrigger const& trigger,
                                                     kjobs::UnixTime after) const {
  QEventTrigger copy(trigger);
  QDateTime const reference = UtcMoment(after);
  if (copy.CalculateNextFiringTime(&reference) == 0) return std::nullopt;
  kjobs::UnixTime const at = UtcSeconds(copy.GetFiringTime());
  if (at <= after) return std::nullopt;
  return at;
}

std::string AgentZone::Iso8601(kjobs::UnixTime at) const {
  QDateTime const moment = UtcMoment(at);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", moment.date.GetYear(),
                moment.date.GetMonth(), moment.date.GetDay(), moment.time.GetHours(),
                moment.time.GetMinutes(), moment.time.GetSeconds());
  return text;
}

std::string AgentZone::Shown(kjobs::UnixTime at) const {
  std::string const iso = Iso8601(at);
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

kjobs::UnixTime AgentZone::FromWall(QDateTime const& wall) const {
  return UtcSeconds(wall);
}

}  // namespace kjobs
