// Checking and applying a change of engine settings (engine_edit.h).
#include "engines/engine_edit.h"

#include <openssl/crypto.h>

#include "outside/password_key.h"

namespace kjobs {

namespace {

// Also refuses a carriage return. The set is built with an explicit length of 3, as a plain
// literal would end at its NUL and let a NUL byte in text go unnoticed.
bool OneLine(std::string const& text) {
  return text.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// Gives back false on every path, so a check can set the reason and leave in one return statement;
// why may be null here.
bool Refuse(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

}  // namespace

EngineEdit::~EngineEdit() {
  for (auto& secret : secrets) {
    // OPENSSL_cleanse is used because a plain overwrite of memory about to be freed may be
    // optimized away.
    if (!secret.second.empty()) OPENSSL_cleanse(&secret.second[0], secret.second.size());
  }
}

// Tests whether a part was given, not what it holds: an optional that holds "" or 0 is still a
// change, and so is clearExcludes alone.
bool EngineEdit::Empty() const {
  return !engine && !repository && !snapshot && !clearExcludes && excludes.empty() &&
         !keepDaily && !keepWeekly && !keepMonthly && unset.empty() && environment.empty() &&
         secrets.empty();
}

// Stops at the first bad part. ApplyEngineEdit repeats none of these tests, so an edit has to pass
// here before it is applied.
bool CheckEngineEdit(EngineEdit const& edit, std::string* why) {
  if (edit.engine && !ValidEngineName(*edit.engine, why)) return false;
  if ((edit.repository && !OneLine(*edit.repository)) || (edit.snapshot && !OneLine(*edit.snapshot))) {
    return Refuse(why, "a repository or snapshot is one line, without a NUL byte");
  }
  for (std::string const& pattern : edit.excludes) {
    // The launch hands the excludes to the engine joined by line breaks, so a pattern with a break
    // in it would arrive as two.
    if (pattern.empty() || !OneLine(pattern)) {
      return Refuse(why, "an exclude is a pattern of one line, not empty");
    }
  }
  for (std::optional<long> const& count : {edit.keepDaily, edit.keepWeekly, edit.keepMonthly}) {
    if (count && *count < 0) return Refuse(why, "a retention count is 0 or more");
  }
  for (std::string const& name : edit.unset) {
    if (!ValidVariableName(name, why)) return false;
  }
  for (auto const& [name, value] : edit.environment) {
    if (!ValidVariableName(name, why)) return false;
    // Line breaks are allowed in a value, but a NUL would end the NAME=VALUE string early when the
    // engine gets it.
    if (value.find('\0') != std::string::npos) {
      return Refuse(why, "the value of " + name + " holds a NUL byte");
    }
  }
  for (auto const& secret : edit.secrets) {
    if (!ValidVariableName(secret.first, why)) return false;
    if (secret.second.find('\0') != std::string::npos) {
      return Refuse(why, "the secret " + secret.first + " holds a NUL byte");
    }
  }
  return true;
}

bool ApplyEngineEdit(EngineEdit const& edit, EngineSettings* settings, std::string* why) {
  if (edit.engine) settings->engine = *edit.engine;
  if (edit.repository) settings->repository = *edit.repository;
  if (edit.snapshot) settings->snapshot = *edit.snapshot;
  if (edit.clearExcludes) settings->excludes.clear();
  // Appended without looking for duplicates. With stored excludes a, b and a new c the list
  // becomes a, b, c; with clearExcludes set it is just c.
  for (std::string const& pattern : edit.excludes) settings->excludes.push_back(pattern);
  if (edit.keepDaily) settings->keepDaily = *edit.keepDaily;
  if (edit.keepWeekly) settings->keepWeekly = *edit.keepWeekly;
  if (edit.keepMonthly) settings->keepMonthly = *edit.keepMonthly;
  // The order settles a name given more than once: unset goes first, so a name both unset and set
  // ends up set, and a secret replaces a variable of the same name. A secret of "" removes only a
  // stored secret, so a variable set just before it stays.
  for (std::string const& name : edit.unset) settings->Unset(name);
  for (auto const& [name, value] : edit.environment) settings->SetEnvironment(name, value);
  for (auto const& [name, plain] : edit.secrets) {
    if (!settings->SetSecret(name, plain)) {
      std::string reason = "no key to seal the secret " + name + " with";
      // The line above stands as the reason unless PasswordKeyUsable puts its own in its place.
      PasswordKeyUsable(&reason);
      return Refuse(why, reason);
    }
  }
  return true;
}

EngineEditResult EditEngineSettings(QProfile* profile, std::string const& session,
                                    EngineEdit const& edit, bool fresh, unsigned long* status,
                                    std::string* why) {
  unsigned long context = 0;
  profile->GetContext(&context);
  EngineSettings settings;
  *status = fresh ? kProfileOk : LoadEngineSettings(profile, context, session, &settings);
  if (*status != kProfileOk) return EngineEditResult::kStoreFailed;
  // Returns before anything is written, so the half-changed settings are dropped with this
  // function. *status is still kProfileOk here, so callers must go by the result and not by the
  // status.
  if (!ApplyEngineEdit(edit, &settings, why)) return EngineEditResult::kNoKey;
  *status = StoreEngineSettings(profile, context, session, settings);
  return *status == kProfileOk ? EngineEditResult::kDone : EngineEditResult::kStoreFailed;
}

}  // namespace kjobs
