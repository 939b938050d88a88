// kjobs agenda [--from MOMENT] [--until MOMENT | --count N] [--tz ZONE]
// [--json]: the coming firings of every active event in the order of their
// instants, each with its event and the sessions the event names. An event
// that fires by two rules at one instant is listed once then.
//
// The lines are streamed: a merge holds one pending firing per trigger and
// writes the earliest, so memory stays bounded by the number of triggers
// however far --until lies, and the command stops when its reader goes.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <queue>
#include <sstream>

#include "cli/commands.h"
#include "cli/event_sessions.h"
#include "cli/moment.h"
#include "cli/schedule_view.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

constexpr std::size_t kDefaultCount = 10;

struct AgendaOptions {
  std::string from;
  std::string until;
  std::size_t count = 0;  // 0: kDefaultCount, or all until --until
  std::string tz;
  bool json = false;
};

// One trigger of an active event and the instant of its pending firing:
// small, since there is one per trigger of the schedule. The trigger itself
// stays in the editor and is read again when the merge moves it on.
struct Source {
  kjobs::Instant pending;
  void* event = nullptr;       // the editor's handle
  std::uint32_t order = 0;     // the event's place in the schedule, which orders equal instants
  std::uint32_t trigger = 0;   // the trigger's place in its event
};

// Orders the heap: earliest instant first, then by event, then by trigger.
struct LaterFirst {
  bool operator()(Source const& x, Source const& y) const {
    if (x.pending != y.pending) return x.pending > y.pending;
    if (x.order != y.order) return x.order > y.order;
    return x.trigger > y.trigger;
  }
};

// The trigger-th trigger of the editor's event (the editor hands out copies).
bool ReadTrigger(QScheduleEditor* editor, void* event, std::uint32_t trigger, QEventTrigger* out) {
  unsigned long got = editor->GetFirstTrigger(event, out);
  for (std::uint32_t i = 0; i < trigger && got == QScheduleEditor::kOk; ++i) {
    got = editor->GetNextTrigger(event, out);
  }
  return got == QScheduleEditor::kOk;
}

// A JSON array written one element at a time, laid out as WriteJson lays
// out the whole array.
class JsonArrayWriter {
 public:
  explicit JsonArrayWriter(std::ostream& out) : out_(out) {}
  void Add(nlohmann::ordered_json const& element) {
    std::ostringstream text;
    kjobs::WriteJson(text, element);
    out_ << (empty_ ? "[\n" : ",\n");
    empty_ = false;
    std::string const written = text.str();
    std::size_t start = 0;
    while (start < written.size()) {
      std::size_t end = written.find('\n', start);
      if (end == std::string::npos) end = written.size();
      out_ << (start == 0 ? "  " : "\n  ") << std::string_view(written).substr(start, end - start);
      start = end + 1;
    }
  }
  void End() { out_ << (empty_ ? "[]\n" : "\n]\n"); }

 private:
  std::ostream& out_;
  bool empty_ = true;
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
  kjobs::Zone zone;
  outcome = ChooseZone(options.tz, opened->profile(), &zone);
  if (!outcome.ok()) return outcome;
  kjobs::Instant const now = kjobs::InstantNow();
  kjobs::Instant const from = InstantOrNow(options.from, zone, now);
  std::optional<kjobs::Instant> until;
  if (!options.until.empty()) {
    until = InstantOrNow(options.until, zone, now);
    if (*until < from) {
      return Failure(Status::kUsage, "--until " + options.until + " is before --from " +
                                         (options.from.empty() ? "(now)" : options.from));
    }
  }
  std::size_t const count = options.count != 0 ? options.count
                            : until            ? std::numeric_limits<std::size_t>::max()
                                               : kDefaultCount;

  QScheduleEditor editor;
  outcome = LoadSchedule(opened->profile(), &editor, false);
  if (!outcome.ok()) return outcome;

  // The first firing of every trigger of every active event.
  std::vector<Source> sources;
  std::uint32_t active = 0;
  void* handle = nullptr;
  QEventTrigger trigger;
  kjobs::ZonedFiring firing;
  for (unsigned long status = editor.GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor.GetNextEvent(&handle)) {
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(handle, &info);
    if (info.activeFlag == 0) continue;
    std::uint32_t const order = active++;
    std::uint32_t index = 0;
    for (unsigned long got = editor.GetFirstTrigger(handle, &trigger); got == QScheduleEditor::kOk;
         got = editor.GetNextTrigger(handle, &trigger), ++index) {
      if (kjobs::NextZonedFiring(trigger, zone, from, &firing)) {
        sources.push_back({firing.instant, handle, order, index});
      }
    }
  }
  std::priority_queue<Source, std::vector<Source>, LaterFirst> heap(LaterFirst{},
                                                                    std::move(sources));

  std::ostream& out = *invocation.out;
  JsonArrayWriter json(out);
  ClockChangeWarnings warnings(invocation, zone);
  std::size_t shown = 0;
  std::optional<std::pair<kjobs::Instant, std::uint32_t>> last;  // instant and event shown last
  std::map<std::uint32_t, std::vector<std::string>> missingOf;  // by the event's place
  while (shown < count && !heap.empty() && out) {
    Source source = heap.top();
    heap.pop();
    if (until && source.pending > *until) break;
    // The firing at the pending instant is the first after the hundredth
    // before it; the one after it goes back into the merge.
    if (!ReadTrigger(&editor, source.event, source.trigger, &trigger) ||
        !kjobs::NextZonedFiring(trigger, zone, source.pending - kjobs::Hundredths(1), &firing)) {
      continue;
    }
    kjobs::ZonedFiring next;
    if (kjobs::NextZonedFiring(trigger, zone, firing.instant, &next)) {
      heap.push({next.instant, source.event, source.order, source.trigger});
    }
    // Equal instants of one event come out of the merge one after another.
    if (last && last->first == firing.instant && last->second == source.order) continue;
    last = std::make_pair(firing.instant, source.order);
    ++shown;

    warnings.Note(firing);
    unsigned long number = 0;
    editor.GetEventNumber(source.event, &number);
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(source.event, &info);
    std::string const description = info.description.Str();
    EventView view;
    QSessionRelationship relationship;
    for (unsigned long got = editor.GetFirstRelationship(source.event, &relationship);
         got == QScheduleEditor::kOk; got = editor.GetNextRelationship(source.event, &relationship)) {
      view.relationships.push_back(relationship);
    }
    std::vector<std::string> const sessions = view.SessionNames();
    // Sessions the event names that are no longer stored, asked once per event.
    auto known = missingOf.find(source.order);
    if (known == missingOf.end()) {
      known = missingOf.emplace(source.order, kjobs::MissingSessions(opened->profile(), view)).first;
    }
    std::vector<std::string> const& missing = known->second;
    if (options.json) {
      nlohmann::ordered_json element = FiringJson(firing, zone);
      element["event"] = number;
      element["description"] = description;
      element["sessions"] = sessions;
      element["missing-sessions"] = missing;
      json.Add(element);
      continue;
    }
    std::vector<std::string> marked;
    for (std::string const& name : sessions) {
      bool const gone = std::find(missing.begin(), missing.end(), name) != missing.end();
      marked.push_back(name + (gone ? " (not stored)" : ""));
    }
    std::string const note = FiringNote(firing);
    out << FormatFiring(firing) << "  event " << number << "  "
        << kjobs::ShownText(Joined(marked))
        << (description.empty() ? "" : "  (" + kjobs::ShownText(description) + ")")
        << (note.empty() ? "" : "  " + note) << '\n';
  }
  if (options.json) {
    json.End();
  } else if (shown == 0) {
    out << (active == 0 ? "no active events" : "no firings in this range") << '\n';
  }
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
      ->transform(WholeNumberValidator(1, 100000))
      ->excludes(until);
  AddZoneOption(sub, &options->tz);
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_agenda);
}

}  // namespace kjobs
