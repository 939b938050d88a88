// The records of when kjobs wrote an event (event_changes.h).
#include "agent/event_changes.h"

#include <cerrno>
#include <cstdlib>

#include "agent/event_identity.h"
#include "agent/event_rows_internal.h"
#include "stores/forwarding_profile.h"
#include "stores/sqlite_profile.h"
#include "stores/store_text_internal.h"

namespace kjobs {

namespace {

// Keeps, per event, a small record of the time kjobs wrote it and the two fingerprints it had
// then. RecordEventChange writes the three values and flushes, and ForgetEventChange deletes them.
// There are two ways to read: EventChangedAt fetches one record key by key, while
// ReadEveryEventChange collects them all in a map of entries fit for ChangedAtOf. That function
// gives a time only when the record is complete and both fingerprints equal the ones passed in.
constexpr char kAt[] = "At";
constexpr char kIdentity[] = "Identity";
constexpr char kTriggers[] = "Triggers";

constexpr char kParent[] = "kjobs\tEvent Changes";

std::string Section(unsigned long number) {
  return std::string(kParent) + "\t" + std::to_string(number);
}

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

}  // namespace

std::string EventTriggersPrint(std::vector<std::string> const& triggerTexts, bool active) {
  // The active flag is digested with the texts, so switching an event on or off makes its old
  // record stop matching.
  return EventRule(triggerTexts, active, "");
}

unsigned long RecordEventChange(QProfile* profile, StoredEvent const& event, UnixTime at) {
  std::vector<std::string> relationships;
  // Digest order is list order, so a reader must build its texts in this same order or ChangedAtOf
  // sees a mismatch; an item whose Get fails adds nothing.
  for (QSessionRelationship relationship : event.relationships) {
    QString text;
    if (relationship.Get(&text)) relationships.push_back(text.Str());
  }
  std::vector<std::string> triggers;
  for (QEventTrigger const& trigger : event.triggers) {
    QString text;
    if (trigger.Get(&text)) triggers.push_back(text.Str());
  }
  unsigned long const context = Context(profile);
  QString const section(Section(event.number));
  // Written as text: a long need not hold every instant.
  unsigned long status =
      profile->PutString(section, QString(kAt), QString(std::to_string(at)), context);
  if (status == kProfileOk) {
    status = profile->PutString(section, QString(kIdentity),
                                QString(EventIdentity(relationships)), context);
  }
  if (status == kProfileOk) {
    status = profile->PutString(section, QString(kTriggers),
                                QString(EventTriggersPrint(triggers, event.info.activeFlag != 0)),
                                context);
  }
  // Flushed even after a failed write; that first failure is what the caller gets, and the flush's
  // status counts only when all three writes went through.
  unsigned long const committed = profile->Flush();
  return status != kProfileOk ? status : committed;
}

unsigned long ForgetEventChange(QProfile* profile, unsigned long number) {
  unsigned long const status = profile->DeleteSection(QString(Section(number)), Context(profile));
  unsigned long const committed = profile->Flush();
  // Forgetting an event that has no record is no failure, so the flush's status decides the result
  // then.
  if (status != kProfileOk && status != kProfileNotFound) return status;
  return committed;
}

std::optional<UnixTime> EventChangedAt(QProfile* profile, unsigned long number,
                                       std::string const& identity, std::string const& triggers) {
  unsigned long const context = Context(profile);
  QString const section(Section(number));
  EventChangeRecord record;
  QString text;
  for (auto [key, value] : {std::pair<char const*, std::optional<std::string>*>{kAt, &record.at},
                            {kIdentity, &record.identity},
                            {kTriggers, &record.triggers}}) {
    if (profile->GetString(section, QString(key), &text, context) != kProfileOk) {
      return std::nullopt;
    }
    *value = text.Str();
  }
  return ChangedAtOf(&record, identity, triggers);
}

unsigned long ReadEveryEventChange(QProfile* profile,
                                   std::map<unsigned long, EventChangeRecord>* records) {
  records->clear();
  auto* file = dynamic_cast<QSqliteProfile*>(profile);
  if (file == nullptr) {
    // Looks through one forwarding layer only; a forwarder whose target is another forwarder takes
    // the record-by-record path below.
    if (auto* forwarding = dynamic_cast<ForwardingProfile*>(profile)) {
      file = dynamic_cast<QSqliteProfile*>(forwarding->target());
    }
  }
  if (file == nullptr) {
    std::vector<unsigned long> numbers;
    unsigned long const listed = ListEventRows(profile, kParent, &numbers);
    unsigned long const context = Context(profile);
    for (unsigned long const number : numbers) {
      // The entry is made before any value is read, so a listed number with no stored values stays
      // in the map with three empty optionals, which ChangedAtOf treats like no record.
      EventChangeRecord& record = (*records)[number];
      QString text;
      for (auto [key, value] :
           {std::pair<char const*, std::optional<std::string>*>{kAt, &record.at},
            {kIdentity, &record.identity},
            {kTriggers, &record.triggers}}) {
        unsigned long const got = profile->GetString(QString(Section(number)), QString(key), &text,
                                                     context);
        if (got == kProfileOk) {
          *value = text.Str();
        } else if (got != kProfileNotFound) {
          return got;
        }
      }
    }
    return listed;
  }
  std::vector<QSqliteChild> children;
  // The positions matter: the loop below matches only[0], only[1] and only[2] to the time, the
  // identity and the triggers.
  static std::vector<std::string> const only = {FoldedName(kAt), FoldedName(kIdentity),
                                                FoldedName(kTriggers)};
  unsigned long const status = file->ChildrenKeys(QString(kParent), only, &children,
                                                  Context(file));
  if (status != kProfileOk) return status;
  for (QSqliteChild& child : children) {
    // A name that is not a number as std::to_string writes it is no event's.
    std::string const& name = child.name;
    if (name.empty() || name.size() > 20 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    unsigned long const number = std::strtoul(name.c_str(), nullptr, 10);
    // "007" parses to 7, which prints as "7", and is skipped; a number too large for unsigned long
    // is clamped by strtoul and fails the same comparison.
    if (std::to_string(number) != name) continue;
    EventChangeRecord& record = (*records)[number];
    for (QSqliteKey& key : child.keys) {
      if (key.folded == only[0]) record.at = std::move(key.value);
      if (key.folded == only[1]) record.identity = std::move(key.value);
      if (key.folded == only[2]) record.triggers = std::move(key.value);
    }
  }
  return kProfileOk;
}

std::optional<UnixTime> ChangedAtOf(EventChangeRecord const* record, std::string const& identity,
                                    std::string const& triggers) {
  if (record == nullptr || !record->at || !record->identity || !record->triggers) {
    return std::nullopt;
  }
  if (*record->identity != identity || *record->triggers != triggers) return std::nullopt;
  std::string const& text = *record->at;
  // Twelve digits at most, so 999999999999 is the largest time accepted and strtoll cannot
  // overflow; a sign or blank is refused too.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;  // another machine's value, or none kjobs writes
  }
  return static_cast<UnixTime>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace kjobs
