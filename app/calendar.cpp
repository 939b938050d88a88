// CalendarSpan, the days of a month or a week; ReadCalendar and CalendarOf
// (with the run controls' marks on the firings shown, the controls read
// only of the events that have them): one pass per trigger from the
// range's first instant to its last, each firing put on its wall day as a
// compact entry (instant, event, trigger); each day is then ordered and
// only its first entries are turned into full firings again, so a month of
// a large schedule costs one small entry per firing and the full form only
// for what is shown.
#include "app/calendar.h"

#include <algorithm>
#include <cstdint>

#include "app/profile_read.h"
#include "app/schedule_view.h"
#include "app/store_transaction.h"

namespace kjobs {

namespace {

constexpr int kMaxDays = 62;

struct Entry {
  Instant instant;
  std::uint32_t event = 0;    // the event's place among the active events read
  std::uint32_t trigger = 0;  // the trigger's place in its event
  WallMark mark = WallMark::kNone;
};

struct ActiveEvent {
  CalendarEvent shown;
  std::vector<QEventTrigger> triggers;
};

// The marks of the event's controls and the profile's on a firing shown.
void MarkControls(CalendarControls const& controls, CalendarFiring* shown) {
  UnixTime const at = UnixSeconds(shown->firing.instant);
  if (controls.all.pause && controls.all.pause->Covers(at)) shown->paused = true;
  auto const found = controls.events.find(shown->event);
  if (found == controls.events.end()) return;
  RunControls const& event = found->second;
  shown->skipped = event.skips.count(at) != 0;
  auto const postponed = event.postpones.find(at);
  if (postponed != event.postpones.end()) shown->postponedTo = InstantFromUnixSeconds(postponed->second);
  if (event.pause && event.pause->Covers(at)) shown->paused = true;
}

}  // namespace

AppStatus CalendarSpan(std::string const& month, std::string const& week, Zone const& zone,
                       Instant now, QDate* first, int* days) {
  if (!week.empty()) {
    if (first->SetDate(week.c_str()) == 0) return AppFailure(AppCode::kOutOfRange, AppSubject::kNone);
    first->IncrementDay(-((first->GetDayOfWeek() + 6) % 7));  // back to its Monday
    *days = 7;
    return AppOk();
  }
  if (!month.empty()) {
    std::string const day = month + "-01";
    if (month.size() != 7 || first->SetDate(day.c_str()) == 0) {
      return AppFailure(AppCode::kOutOfRange, AppSubject::kNone);
    }
  } else {
    *first = zone.At(now).wall.date;
    first->SetDay(1);
  }
  *days = first->GetDaysInMonth();
  return AppOk();
}

AppStatus ReadCalendar(QProfile* profile, Zone const& zone, QDate const& first, int days,
                       std::size_t perDay, CalendarRange* range) {
  QScheduleEditor editor;
  CalendarControls controls;
  AppStatus const read = ReadAsOfOneChange(profile, [&] {
    StoreTransaction through(profile);  // reads only: for their statuses
    AppStatus const loaded = LoadSchedule(&through, &editor);
    if (!loaded.ok()) return loaded;
    controls = CalendarControls();
    std::vector<unsigned long> numbers;
    unsigned long const listed = ListRunControls(&through, &numbers);
    if (listed != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", listed);
    for (unsigned long const number : numbers) {
      RunControls read = ReadRunControls(&through, number);
      if (number == kAllEvents) controls.all = std::move(read);
      else controls.events[number] = std::move(read);
    }
    if (through.ReadFailure() != kProfileOk) {
      return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", through.ReadFailure());
    }
    return AppOk();
  });
  if (!read.ok()) return read;
  *range = CalendarOf(&editor, zone, first, days, perDay, controls);
  return AppOk();
}

CalendarRange CalendarOf(QScheduleEditor* editor, Zone const& zone, QDate const& first, int days,
                         std::size_t perDay, CalendarControls const& controls) {
  CalendarRange range;
  days = std::clamp(days, 1, kMaxDays);
  long const firstSerial = first.GetSerialDay();
  QDateTime start;
  start.date = first;
  QDateTime end;
  end.date = first;
  end.date.IncrementDay(days);
  // The range's instants: from the first instant of the first day up to the
  // first of the day after the last, both read by the firing rule (a day
  // that starts in a gap starts after it).
  Instant const from = zone.FromWall(start).instant - Hundredths(1);
  Instant const until = zone.FromWall(end).instant;

  std::vector<ActiveEvent> active;
  std::vector<std::vector<Entry>> byDay(static_cast<std::size_t>(days));
  for (EventView& view : ReadSchedule(editor)) {
    if (view.info.activeFlag == 0) continue;
    ActiveEvent event;
    event.shown.number = view.number;
    event.shown.description = view.info.description.Str();
    event.shown.sessions = view.SessionNames();
    event.triggers = std::move(view.triggers);
    std::uint32_t const place = static_cast<std::uint32_t>(active.size());
    bool fires = false;
    ZonedFiring firing;
    for (std::uint32_t t = 0; t < event.triggers.size(); ++t) {
      Instant after = from;
      while (NextZonedFiring(event.triggers[t], zone, after, &firing) && firing.instant < until) {
        after = firing.instant;
        long const day = firing.wall.date.GetSerialDay() - firstSerial;  // [0, days) but for a
        if (day < 0 || day >= days) continue;  // wall clock that a change put outside the range
        byDay[static_cast<std::size_t>(day)].push_back({firing.instant, place, t, firing.mark});
        fires = true;
      }
    }
    if (fires) ++range.firing;
    active.push_back(std::move(event));
  }
  std::vector<bool> listed(active.size(), false);

  range.days.resize(static_cast<std::size_t>(days));
  for (int d = 0; d < days; ++d) {
    CalendarDay& day = range.days[static_cast<std::size_t>(d)];
    day.date = first;
    day.date.IncrementDay(d);
    std::vector<Entry>& entries = byDay[static_cast<std::size_t>(d)];
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) {
      if (a.instant != b.instant) return a.instant < b.instant;
      if (a.event != b.event) return a.event < b.event;
      return a.trigger < b.trigger;
    });
    // Equal instants of one event are next to each other now: one firing.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](Entry const& a, Entry const& b) {
                                return a.instant == b.instant && a.event == b.event;
                              }),
                  entries.end());
    day.count = entries.size();
    for (Entry const& entry : entries) day.moved += entry.mark == WallMark::kGap ? 1 : 0;
    range.firings += day.count;
    for (std::size_t i = 0; i < entries.size() && i < perDay; ++i) {
      CalendarFiring shown;
      ActiveEvent const& event = active[entries[i].event];
      shown.event = event.shown.number;
      listed[entries[i].event] = true;
      // The firing at the entry's instant is the first after the hundredth before it.
      NextZonedFiring(event.triggers[entries[i].trigger], zone, entries[i].instant - Hundredths(1),
                      &shown.firing);
      MarkControls(controls, &shown);
      day.firings.push_back(std::move(shown));
    }
  }

  // The events a day lists, once each; the order of the schedule's numbers.
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (listed[i]) range.events.push_back(active[i].shown);
  }
  std::sort(range.events.begin(), range.events.end(),
            [](CalendarEvent const& a, CalendarEvent const& b) { return a.number < b.number; });

  // The clock changes in the range, on the days whose wall clock they end.
  ZoneTransition change;
  for (Instant after = from; zone.NextTransition(after, &change) && change.at < until;
       after = change.at) {
    long const d = change.after.wall.date.GetSerialDay() - firstSerial;
    if (d >= 0 && d < days) range.days[static_cast<std::size_t>(d)].change = change;
  }
  return range;
}

}  // namespace kjobs
