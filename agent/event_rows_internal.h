// EventRows: one event's own section of kjobs rows (its run policy, its run
// controls), read and written key by key under the profile's context; and
// ListEventRows, the events that have such a section, in one listing, and
// ReadListedEventRows, each of them read. The
// reads first ask once whether the section is stored: most events have no
// such rows, and on a server, where every call is a round trip, that one
// question answers all their keys (a stored section is read whole by it and
// its keys answered from what was read: stores/pg_profile.h). An object
// either reads or writes: what it wrote is not seen by its reads.
#ifndef KJOBS_AGENT_EVENT_ROWS_INTERNAL_H_
#define KJOBS_AGENT_EVENT_ROWS_INTERNAL_H_

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "outside/profile_store.h"

namespace kjobs {

class EventRows {
 public:
  EventRows(QProfile* profile, std::string const& section) : profile_(profile), section_(section) {
    profile_->GetContext(&context_);
  }

  // The key's text; false when it is not stored or not read.
  bool Get(char const* key, std::string* value) const {
    if (!Stored()) return false;
    QString text;
    if (profile_->GetString(section_, QString(key), &text, context_) != kProfileOk) return false;
    *value = text.Str();
    return true;
  }

  // Writes the key while *status is kProfileOk; a failed write becomes *status,
  // so a row of puts ends with the first failure.
  void Put(char const* key, std::string const& value, unsigned long* status) const {
    if (*status == kProfileOk) *status = profile_->PutString(section_, QString(key), QString(value), context_);
  }

 private:
  bool Stored() const {
    if (!asked_) {
      int exists = 0;
      stored_ = profile_->SectionExists(section_, &exists, context_) == kProfileOk && exists != 0;
      asked_ = true;
    }
    return stored_;
  }

  QProfile* profile_;
  QString section_;
  unsigned long context_ = 0;
  mutable bool asked_ = false;
  mutable bool stored_ = false;
};

// The events that have a section below parent (one of kjobs' sections of
// rows by event number), in the order listed, from one listing: a reader of
// every event's rows reads the sections that exist and no others. A child
// whose name is not a number as std::to_string writes it is passed over
// (no event's rows are read from it). kProfileOk, or the listing's status
// when it failed; a missing parent holds none.
inline unsigned long ListEventRows(QProfile* profile, char const* parent,
                                   std::vector<unsigned long>* numbers) {
  unsigned long context = 0;
  profile->GetContext(&context);
  QString name;
  unsigned long cursor = 0;
  unsigned long listed = profile->GetFirstSection(QString(parent), &name, &cursor, context);
  for (; listed == kProfileOk; listed = profile->GetNextSection(&name, &cursor, context)) {
    std::string const text = name.Str();
    unsigned long number = 0;
    char const* const end = text.data() + text.size();
    auto const [stop, failure] = std::from_chars(text.data(), end, number);
    // Leading zeros parse but are not how an event's number is written.
    if (failure == std::errc() && stop == end && std::to_string(number) == text) {
      numbers->push_back(number);
    }
  }
  return listed == kProfileEndOfList || listed == kProfileNotFound ? kProfileOk : listed;
}

// Every event that has a section below parent (ListEventRows), read by
// read(profile, number) into *rows; kProfileOk, or the listing's status.
template <typename Row, typename Read>
unsigned long ReadListedEventRows(QProfile* profile, char const* parent,
                                  std::map<unsigned long, Row>* rows, Read read) {
  std::vector<unsigned long> numbers;
  unsigned long const listed = ListEventRows(profile, parent, &numbers);
  for (unsigned long const number : numbers) (*rows)[number] = read(profile, number);
  return listed;
}

}  // namespace kjobs

#endif  // KJOBS_AGENT_EVENT_ROWS_INTERNAL_H_
