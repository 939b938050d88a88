// kjobs::ZonedFiring and NextZonedFiring: when a trigger fires in real time.
//
// A trigger's rule names wall times ("DAILY 02:30:00"); QEventTrigger
// computes them. NextZonedFiring reads each of them in a zone by the firing
// rule of zones/zone.h (a wall time in a gap fires once, at the first instant
// after the gap; one in a fold fires once, at the first of its two instants)
// and gives the first firing whose instant is strictly after a given
// instant. Calling it again with the instant it gave lists a rule's firings:
// strictly increasing instants, one for every wall time of the rule (two
// wall times that a zone change of more than a day puts on one instant give
// one firing).
#ifndef KJOBS_ZONES_ZONED_FIRING_H_
#define KJOBS_ZONES_ZONED_FIRING_H_

#include <cstdint>
#include <string>

#include "outside/base_services.h"
#include "outside/export.h"
#include "schedule/event_trigger.h"
#include "zones/zone.h"

namespace kjobs {

struct ZonedFiring {
  Instant instant;            // when it fires
  QDateTime wall;             // the zone's wall clock at instant (03:00 for 02:30 in a gap)
  QDateTime ruleWall;         // the wall time the rule named (02:30); equal to wall unless kGap
  std::int32_t offsetSeconds = 0;  // the zone's offset at instant, east of UTC
  std::string abbreviation;   // the zone's abbreviation at instant ("CEST")
  WallMark mark = WallMark::kNone;  // kGap: moved past a gap; kFold: first of two
};

// The first firing of trigger in zone whose instant is strictly after
// `after`. Returns true and sets *firing; returns false, *firing untouched,
// when the trigger fires no more after `after` (a ONCE rule whose moment has
// passed, an invalid rule, or a rule whose next wall time lies beyond year
// 9999). The trigger is not changed.
KJOBS_EXPORT bool NextZonedFiring(QEventTrigger const& trigger, Zone const& zone, Instant after,
                                  ZonedFiring* firing);

}  // namespace kjobs

#endif  // KJOBS_ZONES_ZONED_FIRING_H_
