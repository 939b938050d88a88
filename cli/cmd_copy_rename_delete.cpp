// kjobs copy OLD NEW [--op OP], kjobs rename OLD NEW, kjobs delete NAME.
//
// copy saves the session OLD under NEW (and as another operation with
// --op), keeping OLD; rename and delete work on the stored sections through
// the session finder while holding the locks of the sections concerned, so
// that no writer of those sessions is cut short. Scheduled events that name
// a renamed or deleted session are left as they are, with a warning.
#include <iostream>

#include "cli/commands.h"
#include "cli/schedule_view.h"
#include "cli/session_bundle.h"
#include "session/session_finder.h"

namespace {

// Session names compare as the session compares them: ignoring case.
bool SameName(std::string const& left, std::string const& right) {
  QString folded(left);
  folded.SetCaseSensitive(0);
  return (folded == QString(right)) != 0;
}

Outcome Missing(std::string const& name) {
  return Failure(Status::kNoInput, "no session named \"" + name + "\" in the profile");
}

Outcome Taken(std::string const& name) {
  return Failure(Status::kCannotCreate, "a session named \"" + name + "\" exists already");
}

// Whether name is stored; a store failure is reported through *failure.
bool Stored(GuardedProfile* profile, std::string const& name, Outcome* failure) {
  unsigned long status = 0;
  bool const stored = SessionStored(profile, name, &status);
  if (status != kProfileOk && status != kProfileNotFound) {
    *failure = Failure(StatusOfStore(status), StoreMessage("cannot read the profile", status));
  }
  return stored;
}

// Warns of every scheduled event that still names session.
void WarnOfEvents(Invocation& invocation, GuardedProfile* profile, std::string const& session,
                  std::string const& change) {
  QScheduleEditor editor;
  editor.Load(profile);
  for (EventView const& event : ReadSchedule(&editor)) {
    for (std::string const& named : event.SessionNames()) {
      if (SameName(named, session)) {
        invocation.Warn("event " + std::to_string(event.number) + " still names " + session +
                        ", which was " + change);
        break;
      }
    }
  }
}

// Holds the locks of sections for a scope, each through a context of its own.
class SectionLocks {
 public:
  explicit SectionLocks(GuardedProfile* profile) : profile_(profile) {
    profile_->GetContext(&context_);
  }
  ~SectionLocks() {
    for (std::string const& section : held_) {
      QProfileTime stamp;
      profile_->UnlockSection(section, &stamp, context_);
    }
  }
  Outcome Take(std::string const& section, std::string const& name) {
    profile_->ForgetFailure();
    unsigned long const status = profile_->LockSection(section, context_);
    if (status == kProfileOk) {
      held_.push_back(section);
      return Success();
    }
    if (status == kProfileLocked) {
      return Failure(Status::kTempFail, "session " + name +
                                            " is locked by another writer; nothing was changed, "
                                            "try again");
    }
    return Failure(StatusOfStore(status), StoreMessage("cannot lock session " + name, status));
  }

 private:
  GuardedProfile* profile_;
  unsigned long context_ = 0;
  std::vector<std::string> held_;
};

// --- copy -----------------------------------------------------------------------

struct CopyOptions {
  std::string from;
  std::string to;
  std::string op;  // empty: keep the operation
};

Outcome run_copy(Invocation& invocation, CopyOptions const& options) {
  Outcome outcome = CheckSessionName(options.to);
  if (!outcome.ok()) return outcome;
  bool const inPlace = SameName(options.from, options.to);
  if (inPlace && options.op.empty()) {
    return Failure(Status::kUsage, "copy needs another name, or --op to change the operation");
  }
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();

  SessionBundle bundle(profile);
  outcome = bundle.Load(options.from);
  if (!outcome.ok()) return outcome;
  if (!inPlace && Stored(profile, options.to, &outcome)) return Taken(options.to);
  if (!outcome.ok()) return outcome;
  if (profile->FirstReadFailure() != kProfileOk) {
    return Failure(
        StatusOfStore(profile->FirstReadFailure()),
        StoreMessage("cannot read session " + options.from, profile->FirstReadFailure()));
  }
  outcome = bundle.CheckSecretsWritable();
  if (!outcome.ok()) return outcome;

  SessionType const type =
      options.op.empty() ? kKeepSessionType : SessionType(SessionTypeOf(options.op));
  profile->ForgetFailure();
  if (!bundle.session.SaveAs(QString(options.to), type)) {
    return SaveFailure(profile, "session " + options.to);
  }
  *invocation.out << "copied " << options.from << " to " << options.to << '\n';
  return Success();
}

// --- rename ---------------------------------------------------------------------

struct RenameOptions {
  std::string from;
  std::string to;
};

Outcome run_rename(Invocation& invocation, RenameOptions const& options) {
  Outcome outcome = CheckSessionName(options.to);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();

  if (!Stored(profile, options.from, &outcome))
    return outcome.ok() ? Missing(options.from) : outcome;
  SectionLocks locks(profile);
  outcome = locks.Take(SessionSection(options.from), options.from);
  if (!outcome.ok()) return outcome;
  outcome = locks.Take(SessionSection(options.to), options.to);
  if (!outcome.ok()) return outcome;

  QSessionFinder finder(profile);
  unsigned long const status = finder.RenameSession(QString(options.from), QString(options.to));
  if (status == kProfileExists) return Taken(options.to);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("cannot rename session " + options.from, status));
  }
  *invocation.out << "renamed " << options.from << " to " << options.to << '\n';
  WarnOfEvents(invocation, profile, options.from, "renamed");
  return Success();
}

// --- delete ---------------------------------------------------------------------

struct DeleteOptions {
  std::string name;
};

Outcome run_delete(Invocation& invocation, DeleteOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();

  if (!Stored(profile, options.name, &outcome))
    return outcome.ok() ? Missing(options.name) : outcome;
  SectionLocks locks(profile);
  outcome = locks.Take(SessionSection(options.name), options.name);
  if (!outcome.ok()) return outcome;
  QSessionFinder finder(profile);
  unsigned long const status = finder.DeleteSession(QString(options.name));
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("cannot delete session " + options.name, status));
  }
  *invocation.out << "deleted session " << options.name << '\n';
  WarnOfEvents(invocation, profile, options.name, "deleted");
  return Success();
}

}  // namespace

void setup_copy(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<CopyOptions>();
  CLI::App* sub = app.add_subcommand("copy", "Save a stored session under another name");
  sub->add_option("OLD", options->from, "The stored session")->required();
  sub->add_option("NEW", options->to, "The name of the copy")->required();
  AddOperationOption(sub, &options->op, false, false);
  RunWhenChosen(sub, invocation, options, run_copy);
}

void setup_rename(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<RenameOptions>();
  CLI::App* sub = app.add_subcommand("rename", "Rename a stored session");
  sub->add_option("OLD", options->from, "The stored session")->required();
  sub->add_option("NEW", options->to, "Its new name")->required();
  RunWhenChosen(sub, invocation, options, run_rename);
}

void setup_delete(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<DeleteOptions>();
  CLI::App* sub = app.add_subcommand("delete", "Delete a stored session");
  sub->add_option("NAME", options->name, "The stored session")->required();
  RunWhenChosen(sub, invocation, options, run_delete);
}
