// EventRows: one event's own section of kjobs rows (its run policy, its run
// controls), read and written key by key under the profile's context.
#ifndef KJOBS_AGENT_EVENT_ROWS_INTERNAL_H_
#define KJOBS_AGENT_EVENT_ROWS_INTERNAL_H_

#include <string>

#include "outside/profile_store.h"

namespace kjobs {

class EventRows {
 public:
  EventRows(QProfile* profile, std::string const& section) : profile_(profile), section_(section) {
    profile_->GetContext(&context_);
  }

  // The key's text; false when it is not stored or not read.
  bool Get(char const* key, std::string* value) const {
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
  QProfile* profile_;
  QString section_;
  unsigned long context_ = 0;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_EVENT_ROWS_INTERNAL_H_
