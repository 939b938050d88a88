// kjobs agenda [--from MOMENT] [--until MOMENT | --count N] [--json]: the
// coming firings of every active event, merged in time order, each with its
// event and the sessions the event names. An event that fires by two rules
// at one moment is listed once then.
#include <algorithm>
#include <iostream>
#include <limits>

#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/schedule_view.h"
#include "cli/shown_text.h"

namespace {

constexpr std::size_t kDefaultCount = 10;

struct AgendaOptions {
  std::string from;
  std::string until;
  std::size_t count = 0;  // 0: kDefaultCount, or all until --until
  bool json = false;
};

struct Firing {
  QDateTime moment;
  std::size_t event;  // index into the events, which orders equal moments
};

std::string Joined(std::vector<std::string> const& names) {
  std::string joined;
  for (std::string const& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

Outcome run_agenda(Invocation& invocation, AgendaOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  QScheduleEditor editor;
  outcome = LoadSchedule(opened->profile(), &editor, false);
  if (!outcome.ok()) return outcome;

  QDateTime const from = MomentOrNow(options.from);
  std::optional<QDateTime> until;
  if (!options.until.empty()) until = ParseMoment(options.until);
  std::size_t const count = options.count != 0 ? options.count
                            : until            ? std::numeric_limits<std::size_t>::max()
                                               : kDefaultCount;

  // Each trigger's first count firings hold the first count of them all.
  std::vector<EventView> const events = ReadSchedule(&editor);
  std::vector<Firing> firings;
  for (std::size_t index = 0; index < events.size(); ++index) {
    if (events[index].info.activeFlag == 0) continue;
    for (QEventTrigger const& trigger : events[index].triggers) {
      for (QDateTime const& moment : Firings(trigger, from, count, until)) {
        firings.push_back({moment, index});
      }
    }
  }
  std::sort(firings.begin(), firings.end(), [](Firing const& a, Firing const& b) {
    return a.moment < b.moment || (a.moment == b.moment && a.event < b.event);
  });
  firings.erase(std::unique(firings.begin(), firings.end(),
                            [](Firing const& a, Firing const& b) {
                              return a.moment == b.moment && a.event == b.event;
                            }),
                firings.end());
  if (firings.size() > count) firings.resize(count);

  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (Firing const& firing : firings) {
    EventView const& event = events[firing.event];
    std::string const description = event.info.description.Str();
    if (options.json) {
      listed.push_back({{"moment", FormatMoment(firing.moment)},
                        {"weekday", WeekdayName(firing.moment.date)},
                        {"event", event.number},
                        {"description", description},
                        {"sessions", event.SessionNames()}});
      continue;
    }
    *invocation.out << FormatMoment(firing.moment) << ' ' << WeekdayName(firing.moment.date)
                    << "  event " << event.number << "  "
                    << kjobs::ShownText(Joined(event.SessionNames()))
                    << (description.empty() ? "" : "  (" + kjobs::ShownText(description) + ")")
                    << '\n';
  }
  if (options.json) invocation.PrintJson(listed);
  return Success();
}

}  // namespace

void setup_agenda(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<AgendaOptions>();
  CLI::App* sub = app.add_subcommand("agenda", "List the coming firings of all active events");
  sub->add_option("--from", options->from, "Firings after this moment (default now)")
      ->check(MomentValidator());
  CLI::Option* until = sub->add_option("--until", options->until, "Firings up to this moment")
                           ->check(MomentValidator());
  sub->add_option("--count", options->count, "How many firings (default 10)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
      ->excludes(until);
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_agenda);
}
