// The held starts' rows (held_starts.h).
#include "agent/held_starts.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "agent/event_rows_internal.h"
#include "agent/run_controls.h"

namespace kjobs {

namespace {

// Turns the starts an agent still owes into rows of a profile list, one section per event number,
// and back. Writing builds each row from the key and HeldStartText, after the event's old section
// is deleted. Reading splits a row at its first blank; ReadHeldStartText then takes the scheduled
// instant and the attempt from the key and the rest from the words after it.
std::string Section(unsigned long number) { return "kjobs\tHeld Starts\t" + std::to_string(number); }

// "20260329T010000Z" or "20260329T010000Z#2": the firing and the attempt.
bool ReadKey(std::string const& key, UnixTime* scheduled, int* attempt) {
  std::size_t const mark = key.find('#');
  *attempt = 1;
  if (mark != std::string::npos) {
    std::string const number = key.substr(mark + 1);
    // Four digits at most keep the number well inside what atoi can return.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        number.size() > 4) {
      return false;
    }
    *attempt = std::atoi(number.c_str());
    // A first attempt has no mark, so "#1" and "#0" do not read.
    if (*attempt < 2) return false;
  }
  // Without a mark, substr(0, npos) is the whole key.
  return ReadControlInstant(key.substr(0, mark), scheduled);
}

}  // namespace

bool HeldStart::operator==(HeldStart const& other) const {
  return HeldStartText(*this) == HeldStartText(other) && start.action.key == other.start.action.key;
}

std::string HeldStartText(HeldStart const& held) {
  PendingStart const& start = held.start;
  std::vector<std::string> flags;
  if (start.retry) flags.push_back("retry");
  if (start.afterEnd) flags.push_back("after");
  if (start.slot) flags.push_back("slot");
  if (start.action.catchUp) flags.push_back("catchup");
  if (held.waitingSince) flags.push_back("wait");
  std::string joined;
  for (std::string const& flag : flags) joined += (joined.empty() ? "" : ",") + flag;
  // A start that waits for conditions is due again every few seconds: its
  // row keeps since when, not the next look, so that it is not rewritten.
  std::string text = (held.waitingSince ? std::string("-") : ControlInstantText(start.at)) + " " +
                     (joined.empty() ? "-" : joined) + " " + std::to_string(start.action.missed) +
                     " " + (held.waitingSince ? ControlInstantText(*held.waitingSince) : "-");
  // Last on the row because it may be absent; the reader takes it as one word, up to a blank.
  if (held.waitingSince && !held.waitingFor.empty()) text += " " + held.waitingFor;
  return text;
}

bool ReadHeldStartText(std::string const& key, std::string const& text, HeldStart* held) {
  std::istringstream words(text);
  std::string at, flags, missed, since, waitingFor;
  // Four words are required; the fifth may be missing and then stays empty.
  if (!(words >> at >> flags >> missed >> since)) return false;
  words >> waitingFor;
  // Filled apart from *held, which stays as it was when the row is refused.
  HeldStart read;
  PendingStart& start = read.start;
  if (!ReadKey(key, &start.action.scheduled, &start.action.attempt)) return false;
  start.action.kind = ActionKind::kRun;
  start.action.key = key;
  // Digits alone, so no sign, and at most nine: 999999999 still fits a 32-bit long.
  if (missed.empty() || missed.find_first_not_of("0123456789") != std::string::npos ||
      missed.size() > 9) {
    return false;
  }
  start.action.missed = std::atol(missed.c_str());
  std::istringstream each(flags == "-" ? "" : flags);
  // The flags may come in any order, but an unknown one refuses the row. The 0 that "wait" sets
  // only marks the start as waiting, until SINCE replaces it below.
  for (std::string flag; std::getline(each, flag, ',');) {
    if (flag == "retry") start.retry = true;
    else if (flag == "after") start.afterEnd = true;
    else if (flag == "slot") start.slot = true;
    else if (flag == "catchup") start.action.catchUp = true;
    else if (flag == "wait") read.waitingSince = 0;
    else return false;
  }
  // For "- wait 0 20270104T021500Z" AT is not parsed: both waitingSince and start.at become 02:15
  // on that day.
  if (read.waitingSince) {
    UnixTime from = 0;
    if (!ReadControlInstant(since, &from)) return false;
    read.waitingSince = from;
    read.waitingFor = waitingFor;
    start.at = from;  // looked at again at once
  } else if (!ReadControlInstant(at, &start.at)) {
    return false;
  }
  *held = read;
  return true;
}

unsigned long WriteHeldStarts(QProfile* profile, unsigned long context, unsigned long number,
                              HeldStarts const& starts) {
  QString const section(Section(number));
  unsigned long status = profile->DeleteSection(section, context);
  // An event with no rows yet is no failure; left as it was, this status would stop the loop
  // before its first row.
  if (status == kProfileNotFound) status = kProfileOk;
  bool first = true;
  for (auto const& [key, held] : starts) {
    // By now the old rows are deleted and perhaps only some new ones put, so a caller must not
    // take a failed call for a finished write.
    if (status != kProfileOk) break;
    QString const value(key + " " + HeldStartText(held));
    status = first ? profile->PutFirstListValue(section, value, context)
                   : profile->PutNextListValue(section, value, context);
    first = false;
  }
  return status;
}

HeldStarts ReadHeldStarts(QProfile* profile, unsigned long number) {
  HeldStarts starts;
  unsigned long context = 0;
  profile->GetContext(&context);
  QString value;
  unsigned long cursor = 0;
  // Any other status ends the loop, a failure as much as the end of the list: the rows read so far
  // are returned.
  for (unsigned long listed =
           profile->GetFirstListValue(QString(Section(number)), &value, &cursor, context);
       listed == kProfileOk; listed = profile->GetNextListValue(&value, &cursor, context)) {
    std::string const text = value.Str();
    std::size_t const blank = text.find(' ');
    if (blank == std::string::npos) continue;
    HeldStart held;
    std::string const key = text.substr(0, blank);
    // Of two rows with the same key, the later one that reads wins.
    if (ReadHeldStartText(key, text.substr(blank + 1), &held)) starts[key] = held;
  }
  return starts;
}

unsigned long ReadEveryHeldStarts(QProfile* profile, std::map<unsigned long, HeldStarts>* starts) {
  // The prefix must stay the one Section puts before the number, or the stored rows are not found.
  return ReadListedEventRows(profile, "kjobs\tHeld Starts", starts, ReadHeldStarts);
}

}  // namespace kjobs
