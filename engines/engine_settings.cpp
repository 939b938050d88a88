// A session's engine settings in kjobs' own section (engine_settings.h):
// their checks, the secrets sealed on entry, and reading, writing, copying,
// moving and removing the section.
#include "engines/engine_settings.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>

#include "outside/base_services.h"
#include "outside/first_failure_internal.h"

namespace kjobs {

namespace {

// Divides the levels of a section's name, as in kjobs, Engine, the session, Excludes.
constexpr char kSeparator = '\t';
// Both a key and the level of EngineSection above the session's name, so a change of this text
// would also move the sections of all sessions.
constexpr char kEngine[] = "Engine";
constexpr char kRepository[] = "Repository";
constexpr char kSnapshot[] = "Snapshot";
constexpr char kKeepDaily[] = "Keep Daily";
constexpr char kKeepWeekly[] = "Keep Weekly";
constexpr char kKeepMonthly[] = "Keep Monthly";
constexpr char kSealed[] = "Sealed";
constexpr char kExcludes[] = "Excludes";
constexpr char kEnvironment[] = "Environment";
constexpr char kSecret[] = "Secret";

// Holds the keys that are read and written by name. The Excludes and Environment lists have no
// keys of their own and are not in it.
StoredKey const kKeys[] = {{kEngine, false},     {kRepository, false}, {kSnapshot, false},
                           {kKeepDaily, false},  {kKeepWeekly, false}, {kKeepMonthly, false},
                           {kSealed, true}};

std::string Below(std::string const& section, char const* level) {
  return section + kSeparator + level;
}

using detail::FirstFailure;

// The cursor belongs to one walk and is handed from the first call to the next ones. The walk ends
// at the first status other than kProfileOk; check sees every status, so the caller learns the
// outcome from it.
void ReadList(QProfile* profile, unsigned long context, std::string const& section,
              FirstFailure* check, std::vector<std::string>* values) {
  QString value;
  unsigned long cursor = 0;
  for (unsigned long status = (*check)(profile->GetFirstListValue(section, &value, &cursor, context));
       status == kProfileOk; status = (*check)(profile->GetNextListValue(&value, &cursor, context))) {
    values->push_back(value.Str());
  }
}

void WriteList(QProfile* profile, unsigned long context, std::string const& section,
               FirstFailure* check, std::vector<std::string> const& values) {
  // The first value needs its own call and the others follow it in order. An empty list writes
  // nothing at all.
  for (std::size_t i = 0; i < values.size(); ++i) {
    (*check)(i == 0 ? profile->PutFirstListValue(section, values[i], context)
                    : profile->PutNextListValue(section, values[i], context));
  }
}

// A template so that it serves both the const and the changeable lists; gives the end iterator
// when the name is not there.
template <typename Pairs>
auto FindName(Pairs& pairs, std::string const& name) {
  return std::find_if(pairs.begin(), pairs.end(),
                      [&name](auto const& pair) { return pair.first == name; });
}

}  // namespace

// StoreEngineSettings writes no section for settings that are empty by this test, so a new field
// has to be added here too, or it is lost when it is the only one set.
bool EngineSettings::Empty() const {
  return engine.empty() && repository.empty() && snapshot.empty() && excludes.empty() &&
         environment.empty() && secrets.empty() && !HasRetention();
}

void EngineSettings::SetEnvironment(std::string const& name, std::string const& value) {
  // A name is either a variable or a secret, not both; otherwise the engine would get two entries
  // for it.
  auto const secret = FindName(secrets, name);
  if (secret != secrets.end()) secrets.erase(secret);
  auto const found = FindName(environment, name);
  if (found != environment.end()) {
    // Replaced in place, so the variable keeps its position in the list.
    found->second = value;
  } else {
    environment.emplace_back(name, value);
  }
}

// Looks in both lists, as the caller need not know which of them holds the name. The result tells
// whether there was anything to remove.
bool EngineSettings::Unset(std::string const& name) {
  bool removed = false;
  auto const variable = FindName(environment, name);
  if (variable != environment.end()) {
    environment.erase(variable);
    removed = true;
  }
  auto const secret = FindName(secrets, name);
  if (secret != secrets.end()) {
    secrets.erase(secret);
    removed = true;
  }
  return removed;
}

bool EngineSettings::SetSecret(std::string const& name, std::string const& plain) {
  // An empty text removes the secret, needs no key and succeeds even when there was none. A
  // variable of the same name is left alone.
  if (plain.empty()) {
    auto const secret = FindName(secrets, name);
    if (secret != secrets.end()) secrets.erase(secret);
    return true;
  }
  QString clear(plain);
  QString sealed;
  int const done = PW1_Encrypt(clear, &sealed);
  std::string& held = const_cast<std::string&>(clear.Str());
  // The clear copy is wiped before the outcome is tested, so it is gone whether or not the sealing
  // worked.
  if (!held.empty()) OPENSSL_cleanse(&held[0], held.size());
  // The lists are changed only after this point, so a failure leaves an earlier secret or variable
  // of this name as it was.
  if (done == 0) return false;
  auto const variable = FindName(environment, name);
  if (variable != environment.end()) environment.erase(variable);
  auto const secret = FindName(secrets, name);
  if (secret != secrets.end()) {
    secret->second = sealed.Str();
  } else {
    secrets.emplace_back(name, sealed.Str());
  }
  return true;
}

bool EngineSettings::HasSecret(std::string const& name) const {
  return FindName(secrets, name) != secrets.end();
}

bool ValidEngineName(std::string const& engine, std::string* why) {
  std::string reason;
  // Empty is valid and means that the session names no engine; the launch then takes the run's own
  // command.
  if (engine.empty() || engine == "restic" || engine == "borg") return true;
  // A program has to be given from the root: "/opt/bin/tool" passes, "tool" and "./tool" do not.
  // *why is written only on a refusal.
  if (engine[0] != '/') {
    reason = "an engine is restic, borg or a program's absolute path, not \"" + engine + "\"";
  } else if (engine.find_first_of("\t\n") != std::string::npos) {
    reason = "an engine's path cannot hold a TAB or a line break";
  }
  if (reason.empty()) return true;
  if (why != nullptr) *why = reason;
  return false;
}

bool ValidVariableName(std::string const& name, std::string* why) {
  std::string reason;
  // Compares plain ASCII ranges, so the answer does not depend on the locale.
  auto const letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  auto const digit = [](char c) { return c >= '0' && c <= '9'; };
  // The test for empty has to come first, because name[0] is looked at next. "_A1" passes, "1A"
  // and "A-B" do not.
  if (name.empty() || !letter(name[0]) ||
      !std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); })) {
    reason = "a variable's name is a letter or _ followed by letters, digits and _, not \"" +
             name + "\"";
  } else if (name.rfind("KJOBS_", 0) == 0) {
    reason = "the names KJOBS_... are the run's own; " + name + " cannot be set";
  }
  if (reason.empty()) return true;
  if (why != nullptr) *why = reason;
  return false;
}

std::string EngineSection(std::string const& session) {
  return std::string("kjobs") + kSeparator + kEngine + kSeparator + session;
}

KeyTable EngineSettingsKeys() {
  return TableOf(kKeys);
}

unsigned long LoadEngineSettings(QProfile* profile, unsigned long context,
                                 std::string const& session, EngineSettings* settings) {
  *settings = EngineSettings();
  std::string const section = EngineSection(session);
  int exists = 0;
  unsigned long const asked = profile->SectionExists(section, &exists, context);
  // Asked before any key is read, so a session without settings gives kProfileOk and empty
  // settings, and a failing store is not mistaken for that case.
  if (asked != kProfileOk) return asked;
  if (exists == 0) return kProfileOk;

  FirstFailure check;
  // A key that cannot be read leaves the field at its default, and check keeps the status for the
  // end.
  auto readText = [&](char const* key, std::string* into) {
    QString text;
    if (check(profile->GetString(section, key, &text, context)) == kProfileOk) *into = text.Str();
  };
  auto readLong = [&](char const* key, long* into) {
    long number = 0;
    // CheckEngineEdit refuses negative counts, but the store may hold one from elsewhere: -3 is
    // read as 0.
    if (check(profile->GetLong(section, key, &number, 10, context)) == kProfileOk) {
      *into = std::max(0L, number);
    }
  };
  readText(kEngine, &settings->engine);
  readText(kRepository, &settings->repository);
  readText(kSnapshot, &settings->snapshot);
  readLong(kKeepDaily, &settings->keepDaily);
  readLong(kKeepWeekly, &settings->keepWeekly);
  readLong(kKeepMonthly, &settings->keepMonthly);
  ReadList(profile, context, Below(section, kExcludes), &check, &settings->excludes);
  std::vector<std::string> assignments;
  ReadList(profile, context, Below(section, kEnvironment), &check, &assignments);
  for (std::string const& assignment : assignments) {
    // Split at the first "=", so OPTS=a=b gives the name OPTS and the value a=b.
    std::size_t const equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) continue;  // not one of ours
    settings->environment.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
  }
  std::string const secrets = Below(section, kSecret);
  QString name;
  unsigned long cursor = 0;
  // The names are gathered before any secret is read, so no other read comes between two steps of
  // the section cursor.
  std::vector<std::string> names;
  for (unsigned long status = check(profile->GetFirstSection(secrets, &name, &cursor, context));
       status == kProfileOk; status = check(profile->GetNextSection(&name, &cursor, context))) {
    names.push_back(name.Str());
  }
  for (std::string const& secret : names) {
    QString sealed;
    // The text stays sealed here and is decrypted only by the launch, so loading needs no key. A
    // secret without a sealed text is left out.
    if (check(profile->GetString(secrets + kSeparator + secret, kSealed, &sealed, context)) ==
            kProfileOk &&
        !sealed.IsEmpty()) {
      settings->secrets.emplace_back(secret, sealed.Str());
    }
  }
  return check.status();
}

unsigned long DeleteEngineSettings(QProfile* profile, unsigned long context,
                                   std::string const& session) {
  unsigned long const status = profile->DeleteSection(EngineSection(session), context);
  // Nothing to delete is a success, which StoreEngineSettings relies on for a session stored the
  // first time.
  return status == kProfileNotFound ? kProfileOk : status;
}

unsigned long StoreEngineSettings(QProfile* profile, unsigned long context,
                                  std::string const& session, EngineSettings const& settings) {
  // The old section goes first, so that excludes, variables and secrets no longer in settings do
  // not stay behind.
  unsigned long const removed = DeleteEngineSettings(profile, context, session);
  // Serves two cases: a failed delete returns its status, and empty settings return kProfileOk
  // with no section left.
  if (removed != kProfileOk || settings.Empty()) return removed;
  std::string const section = EngineSection(session);
  FirstFailure check;
  // Empty texts and counts of 0 are written as well; they read back as the same values.
  check(profile->PutString(section, kEngine, settings.engine, context));
  check(profile->PutString(section, kRepository, settings.repository, context));
  check(profile->PutString(section, kSnapshot, settings.snapshot, context));
  check(profile->PutLong(section, kKeepDaily, settings.keepDaily, 10, context));
  check(profile->PutLong(section, kKeepWeekly, settings.keepWeekly, 10, context));
  check(profile->PutLong(section, kKeepMonthly, settings.keepMonthly, 10, context));
  WriteList(profile, context, Below(section, kExcludes), &check, settings.excludes);
  std::vector<std::string> assignments;
  // A valid name holds no "=", so the split in LoadEngineSettings gives back the same pair
  // whatever the value holds.
  for (auto const& [name, value] : settings.environment) assignments.push_back(name + "=" + value);
  WriteList(profile, context, Below(section, kEnvironment), &check, assignments);
  // Each secret has a section of its own below Secret, named after the variable, which is where
  // LoadEngineSettings finds the names.
  for (auto const& [name, sealed] : settings.secrets) {
    check(profile->PutString(Below(section, kSecret) + kSeparator + name, kSealed, sealed,
                             context));
  }
  return check.status();
}

// Secrets are copied in their sealed form, so no key is needed. When from has no settings, the
// store with empty ones removes those of to.
unsigned long CopyEngineSettings(QProfile* profile, unsigned long context,
                                 std::string const& from, std::string const& to) {
  EngineSettings settings;
  unsigned long const loaded = LoadEngineSettings(profile, context, from, &settings);
  if (loaded != kProfileOk) return loaded;
  return StoreEngineSettings(profile, context, to, settings);
}

unsigned long RenameEngineSettings(QProfile* profile, unsigned long context,
                                   std::string const& from, std::string const& to) {
  // Loaded and written again rather than moved: the section of to may be
  // left over from a session removed without kjobs, and a name that differs
  // only in letter case is the same section.
  EngineSettings settings;
  unsigned long status = LoadEngineSettings(profile, context, from, &settings);
  if (status != kProfileOk) return status;
  // Has to come before the store: from "Nightly" to "nightly", a delete afterwards would remove
  // what was just written. If the store then fails, from is already deleted in this context, so
  // the caller must not commit.
  status = DeleteEngineSettings(profile, context, from);
  if (status != kProfileOk) return status;
  return StoreEngineSettings(profile, context, to, settings);
}

}  // namespace kjobs
