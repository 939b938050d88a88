// Finding and opening the profile a command works on.
//
// The profile is named by --profile, else by the setting KJOBS_PROFILE, else
// it is $XDG_DATA_HOME/kjobs/profile.db (~/.local/share/kjobs/profile.db). A
// name that is a "postgresql://" or "postgres://" URI opens a PostgreSQL
// profile; one that reads as a connection string of another form
// ("host=... password=...") is refused; any other name is the path of a
// SQLite file, and a SQLite profile that could not be made is not left
// behind.
//
// Every command reaches the store through a GuardedProfile, which refuses
// every write of a command that only reads and waits, as --wait asks, for a
// lock another writer holds. The statuses of what a command does come from
// the application layer (app/), which has them from the store.
#ifndef KJOBS_CLI_PROFILE_ACCESS_H_
#define KJOBS_CLI_PROFILE_ACCESS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/outcome.h"
#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"

namespace kjobs {

class GuardedProfile : public kjobs::ForwardingProfile {
 public:
  // store is borrowed. With readOnly every write is refused with
  // kProfileReadOnly and never reaches the store.
  GuardedProfile(QProfile* store, bool readOnly) : ForwardingProfile(store), readOnly_(readOnly) {}
  GuardedProfile(GuardedProfile const&) = delete;
  GuardedProfile& operator=(GuardedProfile const&) = delete;

  // How long a lock that another writer holds is asked for again, with a
  // short backoff, before the refusal stands. Zero (the default) refuses at
  // once, for scripts that want to fail fast.
  void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

  // Called with the section of a lock whose refusal stands, while the store
  // is still open: how a store that can tell who holds the lock is asked.
  void OnLockRefused(std::function<void(std::string const& section)> refused) {
    onLockRefused_ = std::move(refused);
  }

  QProfile* Store() const { return target(); }

  unsigned long Flush() override;
  unsigned long LockSection(QString const& section, unsigned long context) override;
  unsigned long UnlockSection(QString const& section, QProfileTime* stamp,
                              unsigned long context) override;
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) override;
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) override;
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) override;
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) override;
  unsigned long DeleteSection(QString const& section, unsigned long context) override;
  unsigned long RenameSection(QString const& oldSection, QString const& newSection,
                              unsigned long context) override;
  unsigned long DeleteKey(QString const& section, QString const& key,
                          unsigned long context) override;

 private:
  // The store's lock of section, asked again while it is held elsewhere and
  // the wait is not over.
  unsigned long LockWaiting(QString const& section, unsigned long context);

  bool readOnly_;
  std::chrono::milliseconds lockWait_{0};
  std::function<void(std::string const&)> onLockRefused_;
};

enum class ProfileMode {
  kRead,    // the profile must exist; nothing is written
  kWrite,   // the profile must exist
  kCreate,  // the profile is created when it does not exist yet
};

// An open profile: the store and the guard every command goes through.
class OpenProfile {
 public:
  OpenProfile(std::unique_ptr<QProfile> store, std::string where, bool readOnly);
  ~OpenProfile();

  // The profile as the commands use it.
  GuardedProfile* profile() { return &guard_; }
  // How messages name the profile: the path, or "the PostgreSQL profile".
  std::string const& where() const { return where_; }

 private:
  std::unique_ptr<QProfile> store_;
  GuardedProfile guard_;
  std::string where_;
};

// The name of the profile: option when not empty, else the default path.
// (KJOBS_PROFILE reaches option through the command line parser.)
std::string ResolveProfileName(std::string const& option);

// Opens the profile named by name (see ResolveProfileName) in mode. A missing
// SQLite file is kNoInput in kRead and kWrite, and nothing is created then;
// a file that cannot be created is kCannotCreate; one that is no profile is
// kBadData; a server that cannot be reached is kUnavailable.
Outcome OpenProfileNamed(std::string const& name, ProfileMode mode,
                         std::unique_ptr<OpenProfile>* opened);

// Whether another writer holds the lock of section: takes and releases it.
bool SectionLockedElsewhere(QProfile* profile, std::string const& section);

}  // namespace kjobs

#endif  // KJOBS_CLI_PROFILE_ACCESS_H_
