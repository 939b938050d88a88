// Reading and setting the journal's retention (journal_retention_edit.h).
#include "app/journal_retention_edit.h"

#include <utility>

#include "agent/journal.h"

namespace kjobs {

namespace {

unsigned long Context(QProfile* store) {
  unsigned long context = 0;
  store->GetContext(&context);
  return context;
}

}  // namespace

AppStatus ReadRetention(QProfile* store, JournalRetention* retention) {
  unsigned long const status = ReadJournalRetention(store, Context(store), retention);
  if (status != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kJournal, std::string(), status);
  }
  return AppOk();
}

AppStatus SetRetention(QProfile* store, JournalRetention const& retention, UnixTime now,
                       std::size_t* removed) {
  *removed = 0;
  unsigned long const written = WriteJournalRetention(store, Context(store), retention);
  unsigned long const committed = store->Flush();
  unsigned long const saved = written != kProfileOk ? written : committed;
  if (saved != kProfileOk) return SaveRefused(saved, AppSubject::kJournal);
  // Marks nothing interrupted: trimming leaves running entries alone, and
  // whether their agents live is the agents' and the readers' to judge.
  Journal::Options options;
  options.markInterrupted = false;
  options.clock = [now] { return now; };
  Journal journal(store, std::move(options));
  unsigned long const trimmed = journal.TrimAll(removed);
  if (trimmed != kProfileOk) {
    return AppFailure(AppCode::kSaveFailed, AppSubject::kJournal, std::string(), trimmed);
  }
  return AppOk();
}

}  // namespace kjobs
