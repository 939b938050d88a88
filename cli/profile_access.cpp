// Finding and opening the profile a command works on (refusing names that
// read as connection strings, removing what a failed create left), and the
// guarded store that refuses writes of read commands and waits for held
// locks.
#include "cli/profile_access.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <thread>

#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"

namespace kjobs {

// --- GuardedProfile -----------------------------------------------------------

unsigned long GuardedProfile::LockWaiting(QString const& section, unsigned long context) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point const deadline = Clock::now() + lockWait_;
  // Waits from 10 ms, doubling to 250 ms, each drawn at random from its upper
  // half so that writers that were refused together do not ask again together.
  std::minstd_rand jitter(static_cast<unsigned>(getpid()));
  std::chrono::milliseconds backoff{10};
  for (;;) {
    unsigned long const status = target()->LockSection(section, context);
    // The clock is read after the attempt, so time spent inside the store counts towards the wait
    // as well.
    Clock::time_point const now = Clock::now();
    if (status != kProfileLocked) return status;
    if (now >= deadline) {
      // Runs only for a refusal that stands, not for each attempt, and is skipped when no callback
      // was set.
      if (onLockRefused_) onLockRefused_(section.Str());
      return status;
    }
    // For a backoff of 10 ms this gives 5 plus 0 to 5, so 5 to 10 ms; for 250 ms it gives 125 to
    // 250 ms. The + 1 lets the upper bound itself be drawn.
    std::chrono::milliseconds pause{backoff.count() / 2 +
                                    static_cast<long>(jitter() % (backoff.count() / 2 + 1))};
    // Caps the sleep so that it ends just past the deadline, where one last attempt is made. The
    // cast drops fractions: with 3.4 ms left the cap is 3 + 1 = 4 ms. Without the extra
    // millisecond, a rest of 0.4 ms would become a sleep of zero and the loop would spin.
    pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                std::chrono::milliseconds{1});
    std::this_thread::sleep_for(pause);
    // The steps are 10, 20, 40, 80, 160 and then 250 ms for every further attempt.
    backoff = std::min(backoff * 2, std::chrono::milliseconds{250});
  }
}

unsigned long GuardedProfile::Flush() {
  if (readOnly_) return kProfileOk;  // nothing was written to commit
  return target()->Flush();
}
unsigned long GuardedProfile::LockSection(QString const& section, unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return LockWaiting(section, context);
}
unsigned long GuardedProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                            unsigned long context) {
  if (readOnly_) return kProfileNotLocked;
  return target()->UnlockSection(section, stamp, context);
}
unsigned long GuardedProfile::PutString(QString const& section, QString const& key,
                                        QString const& value, unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->PutString(section, key, value, context);
}
unsigned long GuardedProfile::PutLong(QString const& section, QString const& key, long value,
                                      unsigned int radix, unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->PutLong(section, key, value, radix, context);
}
unsigned long GuardedProfile::PutFirstListValue(QString const& section, QString const& value,
                                                unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->PutFirstListValue(section, value, context);
}
unsigned long GuardedProfile::PutNextListValue(QString const& section, QString const& value,
                                               unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->PutNextListValue(section, value, context);
}
unsigned long GuardedProfile::DeleteSection(QString const& section, unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->DeleteSection(section, context);
}
unsigned long GuardedProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                            unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->RenameSection(oldSection, newSection, context);
}
unsigned long GuardedProfile::DeleteKey(QString const& section, QString const& key,
                                        unsigned long context) {
  if (readOnly_) return kProfileReadOnly;
  return target()->DeleteKey(section, key, context);
}

// --- Opening ------------------------------------------------------------------

OpenProfile::OpenProfile(std::unique_ptr<QProfile> store, std::string where, bool readOnly)
    : store_(std::move(store)), guard_(store_.get(), readOnly), where_(std::move(where)) {}

// Members are destroyed in reverse order of declaration: guard_ first, which releases its locks
// through the store, then store_. The constructor needs the same order, as guard_ takes its
// pointer from the store_ already moved in. Keep store_ declared before guard_.
OpenProfile::~OpenProfile() = default;

namespace {

// An unset variable and an empty one both give "", so callers need to test only for empty.
std::string Environment(char const* name) {
  char const* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// HOME wins over the password database. The result is empty when neither names a folder, which
// ResolveProfileName handles.
std::string HomeDirectory() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  passwd const* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Creates every missing folder of the parent of path (mode 0700, as a
// folder of one person's data); false with *error set when one cannot be.
bool MakeParents(std::string const& path, std::string* error) {
  // The search starts at 1 to pass over a leading slash. For "/a/b/p.db" the folders are "/a" and
  // then "/a/b"; the last part has no slash after it and is left to the store to create.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string const folder = path.substr(0, at);
    // EEXIST is no error: most parents exist already, and another process may create one at the
    // same moment.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Here mode decides only whether the guard refuses writes; kWrite and kCreate are treated alike.
// Every failure to open is reported as kUnavailable.
Outcome OpenPostgres(std::string const& conninfo, ProfileMode mode,
                     std::unique_ptr<OpenProfile>* opened) {
  std::string error;
  std::unique_ptr<QPgProfile> store = QPgProfile::Open(conninfo, &error);
  if (store == nullptr) {
    return Failure(Status::kUnavailable, "cannot open the PostgreSQL profile: " + error);
  }
  *opened = std::make_unique<OpenProfile>(std::move(store), "the PostgreSQL profile",
                                          mode == ProfileMode::kRead);
  return Success();
}

// After a create of the profile name that failed: what the attempt left
// (the empty layout, its write-ahead log) is removed, so that the next
// command finds no profile rather than an empty one. A file that holds any
// section by now is another command's profile and stays.
void RemoveUnfinishedProfile(std::string const& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (info.st_size != 0) {
    QSqliteOptions options;
    options.readOnly = 1;
    std::string error;
    unsigned long status = kProfileOk;
    std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(name, options, &error, &status);
    if (store != nullptr) {
      unsigned long context = 0;
      store->GetContext(&context);
      QString section;
      unsigned long cursor = 0;
      if (store->GetFirstSection(QString(""), &section, &cursor, context) != kProfileEndOfList) {
        return;
      }
    } else if (status != kProfileNotFound) {
      return;  // not read as an empty profile: left as it is
    }
  }
  for (char const* suffix : {"-wal", "-shm", ""}) unlink((name + suffix).c_str());
}

// Whether name reads as a PostgreSQL connection string rather than a path:
// "host=db dbname=kjobs password=..." (key=value words of libpq's), or a
// "postgresql:" or "postgres:" without the "//" of a URI. Taken as a SQLite
// path, it would become a file of that name, and its password would be
// shown in every message that names the profile.
bool LooksLikeConnectionString(std::string const& name) {
  static std::regex const kKeyword(
      "(^|\\s)(host|hostaddr|port|dbname|user|password|passfile|service|sslmode|"
      "connect_timeout|options|application_name|target_session_attrs)\\s*=",
      std::regex::icase);
  static std::regex const kScheme("^postgres(ql)?:", std::regex::icase);
  return std::regex_search(name, kKeyword) ||
         (std::regex_search(name, kScheme) && name.find("//") == std::string::npos);
}

}  // namespace

std::string ResolveProfileName(std::string const& option) {
  if (!option.empty()) return option;
  std::string data = Environment("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and is to be ignored.
  if (data.empty() || data[0] != '/') {
    std::string const home = HomeDirectory();
    // With no home folder known, the path becomes relative to the current folder:
    // "./.local/share".
    data = (home.empty() ? std::string(".") : home) + "/.local/share";
  }
  return data + "/kjobs/profile.db";
}

Outcome OpenProfileNamed(std::string const& name, ProfileMode mode,
                         std::unique_ptr<OpenProfile>* opened) {
  if (QPgProfile::IsConnectionUri(name)) return OpenPostgres(name, mode, opened);
  if (LooksLikeConnectionString(name)) {
    // The name is not repeated: it may hold a password.
    return Failure(Status::kUsage,
                   "the profile's name looks like a PostgreSQL connection string (key=value "
                   "words, or postgresql: without //), which is no file name kjobs takes; give "
                   "a PostgreSQL profile as a URI, postgresql://USER@HOST/DATABASE");
  }

  struct stat info {};
  bool const exists = stat(name.c_str(), &info) == 0;
  // An empty file is not a profile yet: the store would lay out its tables.
  if (mode != ProfileMode::kCreate && (!exists || info.st_size == 0)) {
    return Failure(Status::kNoInput,
                   "no profile at " + name + " (nothing stored yet; `kjobs new` creates it)");
  }
  if (exists && S_ISDIR(info.st_mode)) {
    return Failure(Status::kUsage, name + " is a folder; expected the path of a profile file");
  }
  if (exists && access(name.c_str(), R_OK) != 0) {
    return Failure(Status::kNoInput,
                   "cannot read the profile " + name + ": " + std::strerror(errno));
  }
  if (exists && mode != ProfileMode::kRead && access(name.c_str(), W_OK) != 0) {
    return Failure(Status::kCannotCreate,
                   "cannot write the profile " + name + ": " + std::strerror(errno));
  }
  std::string error;
  if (!exists && !MakeParents(name, &error)) {
    return Failure(Status::kCannotCreate, "cannot create the profile " + name + ": " + error);
  }
  // A command that only reads opens the profile for reading, so that it
  // works on a profile this user may not write.
  QSqliteOptions options;
  options.readOnly = mode == ProfileMode::kRead ? 1 : 0;
  unsigned long status = kProfileOk;
  std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(name, options, &error, &status);
  if (store == nullptr) {
    if (status == kProfileBusy) {
      return Failure(Status::kTempFail, "cannot open the profile " + name + ": " + error);
    }
    if (!exists) {
      RemoveUnfinishedProfile(name);
      return Failure(Status::kCannotCreate, "cannot create the profile " + name + ": " + error);
    }
    // A profile that cannot be opened for writing answers as one that cannot
    // be made: one fault (a file the store must open or make, such as its
    // write-ahead log, is unusable) gives one exit code, whichever command met it.
    if (status == kProfileReadOnly || (mode != ProfileMode::kRead && status == kProfileIoError)) {
      return Failure(Status::kCannotCreate, "cannot write the profile " + name + ": " + error);
    }
    return Failure(status == kProfileCorrupt ? Status::kBadData : StatusOfStore(status),
                   "cannot open the profile " + name + ": " + error);
  }
  *opened = std::make_unique<OpenProfile>(std::move(store), name, mode == ProfileMode::kRead);
  return Success();
}

// The answer holds only for the moment of the call. Any failure other than kProfileLocked gives
// false. So does asking through a guard that is read-only or that holds section itself, because
// such a guard answers without asking the store.
bool SectionLockedElsewhere(QProfile* profile, std::string const& section) {
  unsigned long context = 0;
  profile->GetContext(&context);
  unsigned long const status = profile->LockSection(section, context);
  if (status == kProfileOk) {
    QProfileTime stamp;
    profile->UnlockSection(section, &stamp, context);
  }
  return status == kProfileLocked;
}

}  // namespace kjobs
