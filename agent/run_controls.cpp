// The run controls (run_controls.h): their rows and what they decide.
#include "agent/run_controls.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "agent/event_rows_internal.h"

namespace kjobs {

namespace {

// Stores what an operator asked of an event's runs as rows of the profile, reads it back, and
// decides from it what a due start does. WriteRunControls and ReadRunControls share the row names
// below and the instant form of ControlInstantText, so a change to either must be made on both
// sides. DecideControl and PauseCatchUp touch no store: they work on values already read and on
// instants the caller passes. A pause's span, as End and Covers give it, is what ties the two
// together.
constexpr char kSkip[] = "Skip";
constexpr char kPostpone[] = "Postpone";
constexpr char kPausedSince[] = "Paused Since";
constexpr char kPausedUntil[] = "Paused Until";
constexpr char kPauseReason[] = "Pause Reason";
constexpr char kResumed[] = "Resumed";
constexpr char kResumeCatchUp[] = "Resume Catch Up";

// The section above every event's.
constexpr char kControlsSection[] = "kjobs\tRun Control";

// Event 7 gives "kjobs", "Run Control" and "7" joined by tabs. ListRunControls recognises the same
// "All" for the profile's section.
std::string Section(unsigned long number) {
  return std::string(kControlsSection) + "\t" +
         (number == kAllEvents ? std::string("All") : std::to_string(number));
}

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

}  // namespace

// The end is exclusive: with until at 200 the pause still holds at 199 and no longer at 200. A
// resume ends it whatever until says.
bool Pause::ActiveAt(UnixTime now) const {
  if (resumed) return false;
  return !until || now < *until;
}

std::optional<UnixTime> Pause::End() const {
  // A resume that comes after the pause ran out does not lengthen its span: until 200 and resumed
  // 300 end it at 200, resumed 150 at 150.
  if (resumed) return until ? std::min(*resumed, *until) : *resumed;
  return until;
}

bool Pause::Covers(UnixTime firing) const {
  std::optional<UnixTime> const end = End();
  return firing >= since && (!end || firing < *end);
}

bool Pause::operator==(Pause const& other) const {
  return since == other.since && until == other.until && reason == other.reason &&
         resumed == other.resumed && catchUp == other.catchUp;
}

bool RunControls::operator==(RunControls const& other) const {
  return skips == other.skips && postpones == other.postpones && pause == other.pause;
}

// A skip at keepFrom itself stays. A postponement is judged by the later of its two instants, so a
// firing of 100 moved to 500 outlives a keepFrom of 300 and its start is not lost.
void RunControls::ForgetBefore(UnixTime keepFrom) {
  skips.erase(skips.begin(), skips.lower_bound(keepFrom));
  for (auto it = postpones.begin(); it != postpones.end();) {
    it = std::max(it->first, it->second) < keepFrom ? postpones.erase(it) : std::next(it);
  }
}

std::string ControlInstantText(UnixTime at) { return EntryKey(at, 1); }

// Sets *at only on success. The fixed length and the count from %n make sure that the whole text
// was used, with nothing before or after the instant.
bool ReadControlInstant(std::string const& text, UnixTime* at) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zulu = 0;
  int used = 0;
  if (text.size() != 16 ||
      std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2d%c%n", &year, &month, &day, &hour, &minute,
                  &second, &zulu, &used) != 7 ||
      zulu != 'Z' || used != 16 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  struct tm civil = {};
  civil.tm_year = year - 1900;
  civil.tm_mon = month - 1;
  civil.tm_mday = day;
  civil.tm_hour = hour;
  civil.tm_min = minute;
  civil.tm_sec = second;
  UnixTime const read = static_cast<UnixTime>(::timegm(&civil));
  // timegm carries an impossible day over into the next month, so "20270230T020000Z" would come
  // back as "20270302T020000Z"; writing the instant out again and comparing catches that.
  if (ControlInstantText(read) != text) return false;  // a day the month has not
  *at = read;
  return true;
}

// A section that does not exist is already forgotten, so that status counts as success.
unsigned long ForgetRunControls(QProfile* profile, unsigned long number) {
  unsigned long const status = profile->DeleteSection(QString(Section(number)), Context(profile));
  return status == kProfileNotFound ? kProfileOk : status;
}

unsigned long WriteRunControls(QProfile* profile, unsigned long number,
                               RunControls const& controls) {
  // The old section goes first, because only values that are set are written below; otherwise a
  // cleared one, such as a lifted pause, would keep its old row. Empty controls thus end with no
  // section.
  unsigned long status = ForgetRunControls(profile, number);
  EventRows const rows(profile, Section(number));
  auto put = [&](char const* key, std::string const& value) { rows.Put(key, value, &status); };
  if (!controls.skips.empty()) {
    std::string text;
    for (UnixTime const at : controls.skips) text += (text.empty() ? "" : " ") + ControlInstantText(at);
    put(kSkip, text);
  }
  if (!controls.postpones.empty()) {
    std::string text;
    for (auto const& [firing, start] : controls.postpones) {
      text += (text.empty() ? "" : " ") + ControlInstantText(firing) + ">" + ControlInstantText(start);
    }
    put(kPostpone, text);
  }
  if (controls.pause) {
    Pause const& pause = *controls.pause;
    put(kPausedSince, ControlInstantText(pause.since));
    if (pause.until) put(kPausedUntil, ControlInstantText(*pause.until));
    if (!pause.reason.empty()) put(kPauseReason, pause.reason);
    if (pause.resumed) put(kResumed, ControlInstantText(*pause.resumed));
    if (pause.catchUp) put(kResumeCatchUp, "1");
  }
  return status;
}

// Appends to *numbers without clearing it. Reaching the end of the list, or finding no such
// section, is the normal way out and gives kProfileOk.
unsigned long ListRunControls(QProfile* profile, std::vector<unsigned long>* numbers) {
  unsigned long const context = Context(profile);
  QString name;
  unsigned long cursor = 0;
  unsigned long listed = profile->GetFirstSection(QString(kControlsSection), &name, &cursor, context);
  for (; listed == kProfileOk; listed = profile->GetNextSection(&name, &cursor, context)) {
    if (name.Str() == "All") {
      numbers->push_back(kAllEvents);
      continue;
    }
    unsigned long number = 0;
    // A section named "0" is passed over, since 0 stands for the profile's own controls, which are
    // stored as "All".
    if (name.GetInt(&number, 10) && number != kAllEvents) numbers->push_back(number);
  }
  return listed == kProfileEndOfList || listed == kProfileNotFound ? kProfileOk : listed;
}

unsigned long ReadEveryRunControls(QProfile* profile,
                                   std::map<unsigned long, RunControls>* controls) {
  std::vector<unsigned long> numbers;
  unsigned long const listed = ListRunControls(profile, &numbers);
  // Whatever was listed before a failure is still read, so the caller must look at the status to
  // know whether the map is complete.
  for (unsigned long const number : numbers) (*controls)[number] = ReadRunControls(profile, number);
  return listed;
}

// Words that do not read are dropped one by one, and the good ones beside them are kept.
RunControls ReadRunControls(QProfile* profile, unsigned long number) {
  RunControls controls;
  EventRows const rows(profile, Section(number));
  std::string text;
  if (rows.Get(kSkip, &text)) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      UnixTime at = 0;
      if (ReadControlInstant(word, &at)) controls.skips.insert(at);
    }
  }
  if (rows.Get(kPostpone, &text)) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      std::size_t const mark = word.find('>');
      UnixTime firing = 0;
      UnixTime start = 0;
      if (mark != std::string::npos && ReadControlInstant(word.substr(0, mark), &firing) &&
          ReadControlInstant(word.substr(mark + 1), &start)) {
        // When a firing appears twice, the later pair wins.
        controls.postpones[firing] = start;
      }
    }
  }
  UnixTime since = 0;
  // The start is what makes a pause: without a readable one the other pause rows are ignored.
  if (rows.Get(kPausedSince, &text) && ReadControlInstant(text, &since)) {
    Pause pause;
    pause.since = since;
    UnixTime at = 0;
    if (rows.Get(kPausedUntil, &text) && ReadControlInstant(text, &at)) pause.until = at;
    if (rows.Get(kPauseReason, &text)) pause.reason = text;
    if (rows.Get(kResumed, &text) && ReadControlInstant(text, &at)) pause.resumed = at;
    pause.catchUp = rows.Get(kResumeCatchUp, &text) && text == "1";
    controls.pause = pause;
  }
  return controls;
}

// The first rule that applies decides, so a skip beats a pause and a pause beats a postponement.
// Of the profile's controls only the pause is looked at; skips and postponements belong to one
// event. The event's own pause is tried first, so its reason is the one recorded when both hold.
ControlDecision DecideControl(RunControls const& event, RunControls const& all, UnixTime firing,
                              UnixTime now) {
  ControlDecision decision;
  if (event.skips.count(firing) != 0) {
    decision.kind = ControlKind::kSkip;
    decision.reason = "skipped by request";
    return decision;
  }
  for (RunControls const* scope : {&event, &all}) {
    if (!scope->pause) continue;
    Pause const& pause = *scope->pause;
    // The second half settles firings that come up after the pause is over: with a span from 100
    // to 200 and no catch-up, a firing of 150 looked at at 250 is still recorded paused, while one
    // of 200 is not.
    if (pause.ActiveAt(now) || (!pause.catchUp && pause.Covers(firing))) {
      decision.kind = ControlKind::kPaused;
      decision.reason = scope == &all ? "paused (every event)" : "paused";
      if (!pause.reason.empty()) decision.reason += ": " + pause.reason;
      return decision;
    }
  }
  auto const postponed = event.postpones.find(firing);
  // Once now reaches the chosen start the decision falls back to kNone and the firing runs.
  if (postponed != event.postpones.end() && postponed->second > now) {
    decision.kind = ControlKind::kPostponed;
    decision.at = postponed->second;
  }
  return decision;
}

// Works in two passes: the first finds the latest paused firing in the span and counts the paused
// entries, the second makes sure that nothing has superseded it. Paused entries at 100, 200 and
// 300, each attempt 1, give one run of 300 as attempt 2 with missed 3. An open-ended pause owes
// nothing yet, and manual runs are ignored throughout.
std::optional<PlanAction> PauseCatchUp(Pause const& pause, EventJournal const& journal) {
  if (!pause.catchUp || !pause.End()) return std::nullopt;
  std::optional<UnixTime> latest;
  long paused = 0;
  for (RunRecord const& run : journal.runs) {
    if (run.manual || run.state != RunState::kPaused || !pause.Covers(run.scheduled)) continue;
    ++paused;
    if (!latest || run.scheduled > *latest) latest = run.scheduled;
  }
  if (!latest) return std::nullopt;
  int attempts = 0;
  for (RunRecord const& run : journal.runs) {
    if (run.manual) continue;
    if (run.scheduled > *latest) return std::nullopt;  // a later firing had its turn
    if (run.scheduled == *latest) {
      // This keeps the catch-up from being given twice: once its own entry is in the journal with
      // a state other than paused, the next call returns nothing.
      if (run.state != RunState::kPaused) return std::nullopt;  // rerun already
      attempts = std::max(attempts, run.attempt);
    }
  }
  PlanAction action;
  action.kind = ActionKind::kRun;
  action.scheduled = *latest;
  // One above the highest attempt recorded, so that the key differs from those of the paused
  // entries.
  action.attempt = attempts + 1;
  action.key = EntryKey(*latest, action.attempt);
  action.catchUp = true;
  action.missed = paused;
  return action;
}

}  // namespace kjobs
