// Writing, bounding and reading the journal of undelivered notices
// (notify_failures.h).
#include "alerts/notify_failures.h"

#include <cstdlib>
#include <utility>

namespace kjobs {

namespace {

// Each undelivered notice becomes a section of its own under one root, and the list of those
// sections is the journal. Writing puts the fields first, then lists the sections through Ids and
// deletes from the front of that list until kKeptFailures remain. Reading walks the same list and
// turns each section back into a NotifyFailure. Both return the store's status codes, and neither
// flushes.
std::string Root() { return "kjobs\tNotify Failures"; }

// An end of list and a root that does not exist yet both count as success, so an empty journal is
// no error. On another status the ids read so far come back too, so callers check *status before
// using them.
std::vector<std::string> Ids(QProfile* profile, unsigned long context, unsigned long* status) {
  std::vector<std::string> ids;
  QString name;
  unsigned long cursor = 0;
  unsigned long listed = profile->GetFirstSection(Root(), &name, &cursor, context);
  for (; listed == kProfileOk; listed = profile->GetNextSection(&name, &cursor, context)) {
    ids.push_back(name.Str());
  }
  *status = listed == kProfileEndOfList || listed == kProfileNotFound ? kProfileOk : listed;
  return ids;
}

// The whole text must be a number: "12" gives 12, while "12x" and empty text give 0.
long long Number(std::string const& text) {
  char* end = nullptr;
  long long const value = std::strtoll(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0' ? value : 0;
}

}  // namespace

unsigned long WriteNotifyFailure(QProfile* profile, unsigned long context,
                                 NotifyFailure const& failure) {
  // TAB separates section levels, so one inside the name would open a deeper level. Only the id is
  // changed; the "Target" field keeps the name as given.
  std::string target = failure.target;
  for (char& c : target) c = c == '\t' ? ' ' : c;
  // At 500, run r7 and target ops make the id "500 r7 ops"; a second failure with the same three
  // lands in the same section.
  std::string const section =
      Root() + "\t" + std::to_string(failure.at) + " " + failure.runId + " " + target;
  std::pair<char const*, std::string> const fields[] = {
      {"Target", failure.target},
      {"Happening", failure.happening},
      {"Event", std::to_string(failure.event)},
      {"Run Id", failure.runId},
      {"Machine", failure.machine},
      {"At", std::to_string(failure.at)},
      {"Attempts", std::to_string(failure.attempts)},
      {"Error", failure.error.substr(0, 1024)}};
  for (auto const& [key, value] : fields) {
    unsigned long const status = profile->PutString(section, key, value, context);
    if (status != kProfileOk) return status;
  }
  unsigned long listed = kProfileOk;
  std::vector<std::string> const ids = Ids(profile, context, &listed);
  if (listed != kProfileOk) return listed;
  // Adding to i instead of subtracting from size() keeps the unsigned arithmetic from wrapping
  // when fewer than kKeptFailures are stored. With 103 ids, indexes 0, 1 and 2 go.
  for (std::size_t i = 0; i + kKeptFailures < ids.size(); ++i) {
    unsigned long const removed = profile->DeleteSection(Root() + "\t" + ids[i], context);
    // A section that is already gone is as good as deleted, so the pruning goes on.
    if (removed != kProfileOk && removed != kProfileNotFound) return removed;
  }
  return kProfileOk;
}

unsigned long ReadNotifyFailures(QProfile* profile, std::vector<NotifyFailure>* failures) {
  unsigned long context = 0;
  profile->GetContext(&context);
  unsigned long status = kProfileOk;
  std::vector<std::string> const ids = Ids(profile, context, &status);
  if (status != kProfileOk) return status;
  std::vector<NotifyFailure> read;
  for (std::string const& id : ids) {
    std::string const section = Root() + "\t" + id;
    // The status is dropped, so one unreadable field does not fail the whole list. The cut to 1024
    // bytes bounds each field whatever was stored.
    auto text = [&](char const* key) {
      QString value;
      profile->GetString(section, key, &value, context);
      return value.Str().substr(0, 1024);
    };
    NotifyFailure failure;
    failure.target = text("Target");
    failure.happening = text("Happening");
    failure.event = static_cast<unsigned long>(Number(text("Event")));
    failure.runId = text("Run Id");
    failure.machine = text("Machine");
    failure.at = Number(text("At"));
    failure.attempts = static_cast<int>(Number(text("Attempts")));
    failure.error = text("Error");
    read.push_back(std::move(failure));
  }
  *failures = std::move(read);
  return kProfileOk;
}

}  // namespace kjobs
