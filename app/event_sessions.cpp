// Events and the sessions they name: lookups over a loaded schedule, and the
// rename of a session in its relationships.
#include "app/event_sessions.h"

#include <algorithm>

#include "app/session_bundle.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

// Matches the session names in a schedule's relationships against a given name or the stored
// sessions, and rewrites them for a rename. Apart from the lookup that asks the profile name by
// name, SameSessionName decides the matches, so case does not count. RenameInRelationships changes
// the editor alone and saves nothing: its caller must look at *unreadable before saving. It leans
// on RelationshipReadsBack, which passes the text form through a second relationship and compares
// both names exactly, case included.
bool RelationshipReadsBack(QSessionRelationship relationship, std::string const& first,
                           std::string const& second) {
  QString text;
  relationship.Get(&text);
  QSessionRelationship reread;
  reread.Set(text.Text());
  QString readFirst;
  QString readSecond;
  unsigned long firstNumber = 0;
  unsigned long secondNumber = 0;
  reread.Get(&readFirst, &firstNumber, &readSecond, &secondNumber);
  return readFirst.Str() == first && readSecond.Str() == second;
}

bool SameSessionName(std::string const& left, std::string const& right) {
  // Case is ignored through the flag set on this left operand; the right one is built plain.
  QString folded(left);
  folded.SetCaseSensitive(0);
  return (folded == QString(right)) != 0;
}

std::vector<unsigned long> EventsNaming(std::vector<EventView> const& events,
                                        std::string const& session) {
  std::vector<unsigned long> numbers;
  for (EventView const& event : events) {
    std::vector<std::string> const names = event.SessionNames();
    // The search stops at the first match, so an event that names the session twice still gives
    // its number once.
    if (std::any_of(names.begin(), names.end(),
                    [&](std::string const& name) { return SameSessionName(name, session); })) {
      numbers.push_back(event.number);
    }
  }
  return numbers;
}

std::vector<std::string> MissingSessions(QProfile* profile, EventView const& event) {
  std::vector<std::string> missing;
  for (std::string const& name : event.SessionNames()) {
    unsigned long status = 0;
    if (SessionStored(profile, name, &status)) continue;
    // With any other status the store could not tell, so the name is passed over, not reported
    // missing.
    if (status != kProfileOk && status != kProfileNotFound) continue;
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  }
  return missing;
}

unsigned long ListSessionNames(QProfile* profile, std::vector<std::string>* names) {
  QString prefix;
  GetStockProfileString(&prefix, kStockSession);
  unsigned long context = 0;
  profile->GetContext(&context);
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(prefix, &name, &cursor, context);
  for (; status == kProfileOk; status = profile->GetNextSection(&name, &cursor, context)) {
    // Names are appended: what the vector held stays, and a listing that fails part way leaves the
    // names read so far.
    names->push_back(name.Str());
  }
  // The loop ends on the first status that is not kProfileOk. The end of the list and no section
  // at all both count as a good listing, the latter with no names.
  return status == kProfileEndOfList || status == kProfileNotFound ? kProfileOk : status;
}

std::vector<std::string> MissingSessions(std::vector<std::string> const& stored,
                                         EventView const& event) {
  std::vector<std::string> missing;
  for (std::string const& name : event.SessionNames()) {
    bool const held = std::any_of(stored.begin(), stored.end(), [&](std::string const& one) {
      return SameSessionName(one, name);
    });
    if (held || std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
    missing.push_back(name);
  }
  return missing;
}

std::vector<unsigned long> RenameInRelationships(QScheduleEditor* editor, std::string const& from,
                                                 std::string const& to, unsigned long* unreadable) {
  *unreadable = 0;
  std::vector<unsigned long> changed;
  for (EventView& event : ReadSchedule(editor)) {
    bool renamed = false;
    for (QSessionRelationship& relationship : event.relationships) {
      QString first;
      QString second;
      unsigned long firstNumber = 0;
      unsigned long secondNumber = 0;
      if (!relationship.Get(&first, &firstNumber, &second, &secondNumber)) continue;
      bool const firstNamed = SameSessionName(first.Str(), from);
      // A single session has an empty second name. Without the IsEmpty test an empty from would
      // match it and make a pair of it.
      bool const secondNamed = !second.IsEmpty() && SameSessionName(second.Str(), from);
      if (!firstNamed && !secondNamed) continue;
      // Only the matching side changes: with from B and to C, the pair A, B becomes A, C, and both
      // numbers go back as they were read.
      std::string const newFirst = firstNamed ? to : first.Str();
      std::string const newSecond = secondNamed ? to : second.Str();
      relationship.Set(newFirst.c_str(), firstNumber, newSecond.c_str(), secondNumber);
      // The editor takes the change even when the text fails, and the loop goes on; of several
      // such events the last one's number stays.
      if (!RelationshipReadsBack(relationship, newFirst, newSecond)) *unreadable = event.number;
      editor->ModifyRelationship(event.handle, relationship);
      renamed = true;
    }
    if (renamed) changed.push_back(event.number);
  }
  return changed;
}

}  // namespace kjobs
