// The journal's retention setting in the profile (journal_retention.h).
#include "agent/journal_retention.h"

namespace kjobs {

namespace {

// Loads and stores the two journal limits as separate numbers in one profile section. Reading
// starts from the defaults and lets each stored number that is in range override its own field.
// Writing goes the other way and deletes the key of a default, so an absent key and a default mean
// the same.
constexpr char kSection[] = "kjobs\tJournal Retention";
constexpr char kKeep[] = "Keep";
constexpr char kMaxAge[] = "Max Age";

// The value of key when it is stored and lies in [least, most]; a failed
// read's status otherwise (a missing or unreadable value is none).
unsigned long ReadInRange(QProfile* profile, unsigned long context, char const* key, long least,
                          long most, std::optional<long>* value) {
  value->reset();
  long read = 0;
  unsigned long const status = profile->GetLong(kSection, key, &read, 10, context);
  if (status == kProfileNotFound || status == kProfileBadValue) return kProfileOk;
  if (status != kProfileOk) return status;
  // A stored Keep of 0 or 100001 leaves value empty yet returns kProfileOk, so only that field
  // falls back to its default.
  if (read >= least && read <= most) *value = read;
  return kProfileOk;
}

unsigned long Replace(QProfile* profile, unsigned long context, char const* key,
                      std::optional<long> value) {
  if (value) return profile->PutLong(kSection, key, *value, 10, context);
  unsigned long const status = profile->DeleteKey(kSection, key, context);
  // The key may already be absent, as when a default is written twice.
  return status == kProfileNotFound ? kProfileOk : status;
}

}  // namespace

unsigned long ReadJournalRetention(QProfile* profile, unsigned long context,
                                   JournalRetention* retention) {
  *retention = JournalRetention();
  std::optional<long> keep;
  unsigned long status = ReadInRange(profile, context, kKeep, 1,
                                     static_cast<long>(JournalRetention::kMostKept), &keep);
  if (status != kProfileOk) return status;
  std::optional<long> age;
  status = ReadInRange(profile, context, kMaxAge, JournalRetention::kLeastAge,
                       JournalRetention::kMostAge, &age);
  if (status != kProfileOk) return status;
  // Fields are set only after both reads succeed: if Keep reads as 50 and Max Age then fails, the
  // caller still gets the full default.
  if (keep) retention->keep = static_cast<std::size_t>(*keep);
  if (age) retention->maxAge = *age;
  return kProfileOk;
}

unsigned long WriteJournalRetention(QProfile* profile, unsigned long context,
                                    JournalRetention const& retention) {
  std::optional<long> keep;
  if (retention.keep != JournalRetention::kDefaultKept) keep = static_cast<long>(retention.keep);
  unsigned long const status = Replace(profile, context, kKeep, keep);
  // Stopping here leaves the stored Max Age as it was; a failure in the next call leaves the new
  // Keep in place.
  if (status != kProfileOk) return status;
  return Replace(profile, context, kMaxAge,
                 retention.maxAge ? std::optional<long>(*retention.maxAge) : std::nullopt);
}

}  // namespace kjobs
