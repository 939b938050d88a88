// The records of when kjobs wrote an event (event_changes.h).
#include "agent/event_changes.h"

#include <cerrno>
#include <cstdlib>

#include "agent/event_identity.h"

namespace kjobs {

namespace {

constexpr char kAt[] = "At";
constexpr char kIdentity[] = "Identity";
constexpr char kTriggers[] = "Triggers";

std::string Section(unsigned long number) {
  return "kjobs\tEvent Changes\t" + std::to_string(number);
}

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

}  // namespace

std::string EventTriggersPrint(std::vector<std::string> const& triggerTexts, bool active) {
  return EventRule(triggerTexts, active, "");
}

unsigned long RecordEventChange(QProfile* profile, StoredEvent const& event, UnixTime at) {
  std::vector<std::string> relationships;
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
  unsigned long const committed = profile->Flush();
  return status != kProfileOk ? status : committed;
}

unsigned long ForgetEventChange(QProfile* profile, unsigned long number) {
  unsigned long const status = profile->DeleteSection(QString(Section(number)), Context(profile));
  unsigned long const committed = profile->Flush();
  if (status != kProfileOk && status != kProfileNotFound) return status;
  return committed;
}

std::optional<UnixTime> EventChangedAt(QProfile* profile, unsigned long number,
                                       std::string const& identity, std::string const& triggers) {
  unsigned long const context = Context(profile);
  QString const section(Section(number));
  QString at;
  QString storedIdentity;
  QString storedTriggers;
  if (profile->GetString(section, QString(kAt), &at, context) != kProfileOk ||
      profile->GetString(section, QString(kIdentity), &storedIdentity, context) != kProfileOk ||
      profile->GetString(section, QString(kTriggers), &storedTriggers, context) != kProfileOk) {
    return std::nullopt;
  }
  if (storedIdentity.Str() != identity || storedTriggers.Str() != triggers) return std::nullopt;
  std::string const text = at.Str();
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;  // another machine's value, or none kjobs writes
  }
  return static_cast<UnixTime>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace kjobs
