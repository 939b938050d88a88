// How much of the journal each event keeps: a profile setting of kjobs'
// own, read by every writer of the journal when it trims (an agent after
// each entry, `kjobs run` after its run; a journal reads it again at most
// every Journal::kRetentionFreshSeconds), so that one setting bounds the
// journal whichever machine writes it.
//
// Stored (TAB between the levels), each value only when set:
//   "kjobs" TAB "Journal Retention"   "Keep" (entries per event, a whole
//       number from 1 to kMostKept), "Max Age" (seconds, from kLeastAge to
//       kMostAge)
// A value that does not read (damaged, or out of range) reads as unset: the
// journal then keeps what it keeps by default, never less.
//
// Keep bounds the entries that stand for firings; runs by hand are kept
// apart, to at most Keep and never more than Journal::kKeptManualRuns, so
// that they never push a firing out. An entry is older than Max Age when
// the instant it stands for (its firing; a run by hand: its start) is.
// Whatever the setting, the entries still running and those of an event's
// latest firing stay (journal.h).
#ifndef KJOBS_AGENT_JOURNAL_RETENTION_H_
#define KJOBS_AGENT_JOURNAL_RETENTION_H_

#include <cstddef>
#include <optional>

#include "agent/run_policy.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct KJOBS_EXPORT JournalRetention {
  static constexpr std::size_t kDefaultKept = 100;
  static constexpr std::size_t kMostKept = 100000;
  static constexpr Seconds kLeastAge = 60;
  static constexpr Seconds kMostAge = 100LL * 366 * 86400;

  std::size_t keep = kDefaultKept;
  std::optional<Seconds> maxAge;  // none: no age limit

  bool operator==(JournalRetention const& other) const {
    return keep == other.keep && maxAge == other.maxAge;
  }
};

// The stored setting, as seen through context; the default where none is
// stored or what is stored does not read. A read that failed gives its
// status (*retention is then the default).
KJOBS_EXPORT unsigned long ReadJournalRetention(QProfile* profile, unsigned long context,
                                                JournalRetention* retention);
// Replaces the stored setting (the default's values are not stored). Does
// not flush.
KJOBS_EXPORT unsigned long WriteJournalRetention(QProfile* profile, unsigned long context,
                                                 JournalRetention const& retention);

}  // namespace kjobs

#endif  // KJOBS_AGENT_JOURNAL_RETENTION_H_
