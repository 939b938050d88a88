// kjobs calendar [--month YYYY-MM | --week YYYY-MM-DD] [--per-day N]
// [--tz ZONE] [--json]: every firing of every active event on the days of a
// month (or of the Monday-to-Sunday week of a day), day by day in the
// schedule's zone, with the firings a clock change moved marked and the
// day of each clock change told. The console's calendar shows this
// document.
#include <cstdio>

#include "app/calendar.h"
#include "app/json_documents.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// Prints the firings of a month or a week, day by day, as text or JSON. run_calendar settles the
// zone first, since the choice of days needs it; CalendarDays then turns the two texts into a
// first date and a number of days, and ReadCalendar fills a range from those. The text form walks
// that range and leaves quiet days out, while the JSON form hands on the whole range.
struct CalendarOptions {
  std::string month;  // YYYY-MM
  std::string week;   // YYYY-MM-DD, a day of the week
  std::size_t perDay = 0;  // 0: all of them
  std::string tz;
  bool json = false;
};

Outcome run_calendar(Invocation& invocation, CalendarOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  kjobs::Zone zone;
  Outcome outcome = OpenForView(invocation, ProfileMode::kRead, options.tz, &opened, &zone);
  if (!outcome.ok()) return outcome;
  QDate first;
  int days = 0;
  outcome = CalendarDays(options.month, options.week, zone, &first, &days);
  if (!outcome.ok()) return outcome;
  // The largest std::size_t stands for no limit. The option takes 1 to 1000000, so 0 comes only
  // from the default.
  std::size_t const perDay = options.perDay == 0 ? static_cast<std::size_t>(-1) : options.perDay;
  kjobs::CalendarRange range;
  outcome = OutcomeOf(kjobs::ReadCalendar(opened->profile(), zone, first, days, perDay, &range));
  if (!outcome.ok()) return outcome;

  if (options.json) {
    invocation.PrintJson(kjobs::CalendarDocument(range, first, zone));
    return Success();
  }

  std::ostream& out = *invocation.out;
  out << DateText(first) << " to " << DateText(range.days.back().date) << " in " << zone.Name()
      << ": " << range.firings << (range.firings == 1 ? " firing" : " firings") << " of "
      << range.firing << (range.firing == 1 ? " event" : " events") << '\n';
  for (kjobs::CalendarDay const& day : range.days) {
    // A day without firings is still printed when the clock changes on it, with a count of 0.
    if (day.count == 0 && !day.change) continue;
    out << DateText(day.date) << ' ' << WeekdayName(day.date) << "  " << day.count
        << (day.count == 1 ? " firing" : " firings");
    if (day.change) {
      out << "  clock change: " << day.change->before.abbreviation << " -> "
          << day.change->after.abbreviation << " at " << FormatShortTime(day.change->after.wall.time);
    }
    out << '\n';
    for (kjobs::CalendarFiring const& shown : day.firings) {
      std::string const note = FiringNote(shown.firing);
      std::string held;
      if (shown.skipped) held = "  skipped by request";
      // A postponement replaces the skipped note, while a pause is appended: a firing both
      // postponed and paused reads "postponed to 14:30  paused". A skipped firing does not get the
      // paused note.
      if (shown.postponedTo) {
        held = "  postponed to " + FormatShortTime(zone.At(*shown.postponedTo).wall.time);
      }
      if (shown.paused && !shown.skipped) held += "  paused";
      out << "  " << FormatShortTime(shown.firing.wall.time) << ' ' << shown.firing.abbreviation
          << "  event " << shown.event << (note.empty() ? "" : "  " + note) << held << '\n';
    }
    // count covers the whole day, the list at most perDay firings: with 24 firings and --per-day
    // 10 this says 14 more. The comparison also keeps the unsigned subtraction from wrapping.
    if (day.firings.size() < day.count) {
      out << "  ... and " << day.count - day.firings.size() << " more\n";
    }
  }
  return Success();
}

}  // namespace

Outcome CalendarDays(std::string const& month, std::string const& week, kjobs::Zone const& zone,
                     QDate* first, int* days) {
  if (CalendarSpan(month, week, zone, kjobs::InstantNow(), first, days).ok()) return Success();
  // Whatever CalendarSpan failed on becomes a usage error here. The week is blamed when it was
  // given, which is enough because the command line refuses both options together.
  return Failure(Status::kUsage, week.empty() ? "--month " + month + " is no month (YYYY-MM)"
                                              : "--week " + week + " is no day (YYYY-MM-DD)");
}

void setup_calendar(CLI::App& app, Invocation* invocation) {
  // CLI11 stores the parsed values into these fields by reference, after this function has
  // returned, so they live on the heap and the shared pointer is passed on to RunWhenChosen.
  auto options = std::make_shared<CalendarOptions>();
  CLI::App* sub = app.add_subcommand(
      "calendar", "Every firing of the active events on the days of a month or a week");
  CLI::Option* month =
      sub->add_option("--month", options->month, "The month, as YYYY-MM (default this month)");
  sub->add_option("--week", options->week, "The Monday-to-Sunday week of this day, YYYY-MM-DD")
      ->excludes(month);
  sub->add_option("--per-day", options->perDay, "List at most N firings a day (all are counted)")
      ->transform(WholeNumberValidator(1, 1000000));
  AddZoneOption(sub, &options->tz);
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_calendar);
}

}  // namespace kjobs
