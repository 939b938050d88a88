// kjobs::CalendarRange and ReadCalendar: every firing of every active event
// of a schedule on a run of wall days in one zone, grouped by day, as a
// month or week grid shows them; and CalendarSpan, the days of a month or
// of a week.
//
// A firing belongs to the day its wall clock shows at its instant: 02:30 in
// the spring gap fires at 03:00 of that same day (mark kGap); 02:30 in the
// autumn fold fires once, at the first of the two (mark kFold). An event
// that two of its rules fire at one instant fires once there.
#ifndef KJOBS_APP_CALENDAR_H_
#define KJOBS_APP_CALENDAR_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_controls.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/schedule_editor.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct CalendarFiring {
  unsigned long event = 0;  // the event's number
  ZonedFiring firing;
  // What the run controls (agent/run_controls.h) make of it: skipped by
  // request, its start postponed to postponedTo, or inside a pause of the
  // event or of every event.
  bool skipped = false;
  std::optional<Instant> postponedTo;
  bool paused = false;
};

// The run controls of the events that have them, and the profile's.
struct CalendarControls {
  std::map<unsigned long, RunControls> events;  // by number
  RunControls all;
};

struct CalendarDay {
  QDate date;
  std::size_t count = 0;                // firings on the day, all of them
  std::size_t moved = 0;                // of those, how many a clock change moved (kGap)
  std::vector<CalendarFiring> firings;  // the first of them by instant, at most the limit
  std::optional<ZoneTransition> change;  // the zone's clock change on the day, if any
};

struct CalendarEvent {
  unsigned long number = 0;
  std::string description;
  std::vector<std::string> sessions;  // named, in order
};

struct CalendarRange {
  std::vector<CalendarDay> days;      // one per day, first to last
  std::vector<CalendarEvent> events;  // the events of the firings listed, by number
  std::size_t firing = 0;             // how many active events fire in the range
  std::size_t firings = 0;            // the sum of the days' counts
};

// The days a month's or a week's calendar shows, *days of them from
// *first: with week (a day, "YYYY-MM-DD") its Monday to Sunday; else with
// month ("YYYY-MM") its days; else the days of the month that now falls in,
// in zone. kOutOfRange when the text given names no day or no month.
KJOBS_EXPORT AppStatus CalendarSpan(std::string const& month, std::string const& week,
                                    Zone const& zone, Instant now, QDate* first, int* days);

// The days from first on, `days` of them (1 to 62), of the active events of
// the schedule stored in profile, in zone. perDay bounds the firings each
// day lists (its count is exact regardless), so that a day of thousands of
// firings stays a small answer; 0 lists none. Inactive events are left out.
// The schedule is read as of one change (app/profile_read.h); a read that
// failed is kReadFailed. The firings listed carry the marks of the run
// controls, read as of the same change.
KJOBS_EXPORT AppStatus ReadCalendar(QProfile* profile, Zone const& zone, QDate const& first,
                                    int days, std::size_t perDay, CalendarRange* range);

// The same of a schedule loaded into editor, which is not changed, under
// controls.
KJOBS_EXPORT CalendarRange CalendarOf(QScheduleEditor* editor, Zone const& zone,
                                      QDate const& first, int days, std::size_t perDay,
                                      CalendarControls const& controls = CalendarControls());

}  // namespace kjobs

#endif  // KJOBS_APP_CALENDAR_H_
