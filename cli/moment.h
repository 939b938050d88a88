// Moments on the command line and firings in output (the wall forms
// themselves are app/wall_text.h).
//
// A moment is typed as
//   YYYY-MM-DDTHH:MM:SS or "YYYY-MM-DD HH:MM:SS"   a wall time in the zone
//   (the seconds may be left out)
//   the same followed by Z, +HH:MM, +HHMM or +HH    an instant
//   YYYY-MM-DD                                      midnight of that day
//   HH:MM or HH:MM:SS                               that time today
// A wall time is read in the command's zone by the firing rule (in a gap:
// the first instant after it; in a fold: the first of its two instants).
//
// A firing is shown as "YYYY-MM-DD HH:MM:SS ABBR +HHMM Www": the zone's wall
// clock, abbreviation, offset and weekday; the line begins with the
// 19-character moment.
#ifndef KJOBS_CLI_MOMENT_H_
#define KJOBS_CLI_MOMENT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "agent/agent_zone.h"
#include "app/wall_text.h"
#include "outside/base_services.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace kjobs {

// A moment as typed.
struct TypedMoment {
  QDateTime wall;                            // the date and time given
  std::optional<std::int32_t> offsetSeconds;  // with Z or an offset: east of UTC
  bool today = false;                        // HH:MM: the date is today's in the zone
};

// The moment that text names, or nothing when it has none of the forms
// above or names no real date, time or offset.
std::optional<TypedMoment> ParseMoment(std::string const& text);

// The instant a typed moment names in zone, with the mark of its wall time
// (kNone when an offset was given); now gives "today".
kjobs::WallInstant InstantOf(TypedMoment const& moment, kjobs::Zone const& zone,
                             kjobs::Instant now);

// The instant that text names, or now when text is empty.
// REQUIRES: text is empty or ParseMoment accepts it.
kjobs::Instant InstantOrNow(std::string const& text, kjobs::Zone const& zone, kjobs::Instant now);

// The instant, in whole seconds, that moment names in zone: its offset
// when it has one, "today" (HH:MM) as of now.
UnixTime TypedInstant(AgentZone const& zone, TypedMoment const& moment, UnixTime now);

// The wall time text names (without reading an offset, or "today"), or the
// machine's local wall clock now when text is empty.
// REQUIRES: text is empty or ParseMoment accepts it.
QDateTime MomentOrNow(std::string const& text);

// "HH:MM", or "HH:MM:SS" when the seconds are not 0.
std::string FormatShortTime(QTime const& time);

// "2026-03-29 03:00:00 CEST +0200 Sun".
std::string FormatFiring(kjobs::ZonedFiring const& firing);

// What the reader should know about a firing's wall time, or "":
// "02:30 does not exist on this day; fires at 03:00" or "first of two 02:30".
std::string FiringNote(kjobs::ZonedFiring const& firing);

}  // namespace kjobs

#endif  // KJOBS_CLI_MOMENT_H_
