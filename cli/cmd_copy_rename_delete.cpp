// kjobs copy OLD NEW [--op OP], kjobs rename OLD NEW [--keep-events],
// kjobs delete NAME [--force].
//
// copy saves the session OLD under NEW (and as another operation with
// --op), keeping OLD; rename and delete work on the stored sections through
// the session finder while holding the locks of the sections concerned, so
// that no writer of those sessions is cut short. rename also renames the
// session in every relationship of the schedule that names it (unless
// --keep-events); delete refuses a session that events name unless --force.
// Both hold the lock of "Schedule" (taken before the sessions' locks, as
// every command takes them) from before they read the schedule. All three
// carry the session's engine settings (engines/engine_settings.h) along,
// written before the session's own change so that one commit holds both.
#include <iostream>

#include "cli/commands.h"
#include "cli/event_sessions.h"
#include "cli/schedule_view.h"
#include "cli/session_bundle.h"
#include "engines/engine_settings.h"
#include "session/session_finder.h"

namespace kjobs {

namespace {

Outcome Missing(std::string const& name) {
  return Failure(Status::kNoInput, "no session named \"" + name + "\" in the profile");
}

Outcome Taken(std::string const& name) {
  return Failure(Status::kCannotCreate, "a session named \"" + name + "\" exists already");
}

// What a store call on the engine settings of name ended with.
Outcome EngineOutcome(unsigned long status, std::string const& what, std::string const& name) {
  if (status == kProfileOk) return Success();
  return Failure(StatusOfStore(status),
                 StoreMessage("cannot " + what + " the engine settings of " + name, status));
}

unsigned long ContextOf(GuardedProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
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
  bool json = false;
};

Outcome run_copy(Invocation& invocation, CopyOptions const& options) {
  Outcome outcome = CheckSessionName(options.to);
  if (!outcome.ok()) return outcome;
  bool const inPlace = kjobs::SameSessionName(options.from, options.to);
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
  if (!inPlace) {
    outcome = EngineOutcome(
        kjobs::CopyEngineSettings(profile, ContextOf(profile), options.from, options.to), "copy",
        options.from);
    if (!outcome.ok()) return outcome;
  }
  profile->ForgetFailure();
  if (!bundle.session.SaveAs(QString(options.to), type)) {
    return SaveFailure(profile, "session " + options.to);
  }
  std::string const operation = options.op.empty() ? "" : " as a " + options.op + " session";
  invocation.Report(options.json,
                    inPlace ? "changed the operation of " + options.from + " to " + options.op +
                                  " in place"
                            : "copied " + options.from + " to " + options.to + operation,
                    {{"done", inPlace ? "changed-operation" : "copied"},
                     {"from", options.from},
                     {"to", options.to},
                     {"operation", options.op.empty() ? nlohmann::ordered_json(nullptr)
                                                      : nlohmann::ordered_json(options.op)}});
  return Success();
}

// --- rename ---------------------------------------------------------------------

struct RenameOptions {
  std::string from;
  std::string to;
  bool keepEvents = false;
  bool json = false;
};

// "event 4" or "events 1 and 4".
std::string Events(std::vector<unsigned long> const& numbers) {
  return (numbers.size() == 1 ? "event " : "events ") + kjobs::NumberList(numbers);
}

Outcome run_rename(Invocation& invocation, RenameOptions const& options) {
  Outcome outcome = CheckSessionName(options.to);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();

  if (!Stored(profile, options.from, &outcome))
    return outcome.ok() ? Missing(options.from) : outcome;
  QScheduleEditor editor;
  outcome = LoadSchedule(profile, &editor, !options.keepEvents);
  if (!outcome.ok()) return outcome;
  std::vector<unsigned long> renamed;
  if (!options.keepEvents) {
    unsigned long unreadable = 0;
    renamed = kjobs::RenameInRelationships(&editor, options.from, options.to, &unreadable);
    if (unreadable != 0) {
      return Failure(Status::kBadData,
                     "event " + std::to_string(unreadable) + " could not name \"" + options.to +
                         "\" in its relationship; nothing was changed (--keep-events leaves "
                         "the events as they are)");
    }
  }
  SectionLocks locks(profile);
  outcome = locks.Take(SessionSection(options.from), options.from);
  if (!outcome.ok()) return outcome;
  outcome = locks.Take(SessionSection(options.to), options.to);
  if (!outcome.ok()) return outcome;

  if (!kjobs::SameSessionName(options.from, options.to)) {
    if (Stored(profile, options.to, &outcome)) return Taken(options.to);
    if (!outcome.ok()) return outcome;
  }
  outcome = EngineOutcome(
      kjobs::RenameEngineSettings(profile, ContextOf(profile), options.from, options.to), "move",
      options.from);
  if (!outcome.ok()) return outcome;
  QSessionFinder finder(profile);
  unsigned long const status = finder.RenameSession(QString(options.from), QString(options.to));
  if (status == kProfileExists) return Taken(options.to);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("cannot rename session " + options.from, status));
  }
  if (!renamed.empty()) {
    outcome = SaveSchedule(&editor, profile);
    if (!outcome.ok()) {
      return Failure(outcome.status, "renamed " + options.from + " to " + options.to + ", but " +
                                         Events(renamed) + " still name " + options.from + ": " +
                                         outcome.message);
    }
  }
  std::vector<unsigned long> const stale =
      options.keepEvents ? kjobs::EventsNaming(ReadSchedule(&editor), options.from)
                         : std::vector<unsigned long>();
  std::string line = "renamed " + options.from + " to " + options.to;
  if (!options.keepEvents) {
    line += renamed.empty() ? "; no event names it"
                            : "; renamed it in " + std::to_string(renamed.size()) +
                                  (renamed.size() == 1 ? " event (" : " events (") +
                                  kjobs::NumberList(renamed) + ")";
  } else if (!stale.empty()) {
    line += "; " + Events(stale) + " still name " + options.from + ", which is missing now";
  }
  invocation.Report(options.json, line,
                    {{"done", "renamed"},
                     {"from", options.from},
                     {"to", options.to},
                     {"events-renamed", renamed},
                     {"events-naming-missing", stale}});
  return Success();
}

// --- delete ---------------------------------------------------------------------

struct DeleteOptions {
  std::string name;
  bool force = false;
  bool json = false;
};

Outcome run_delete(Invocation& invocation, DeleteOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();

  if (!Stored(profile, options.name, &outcome))
    return outcome.ok() ? Missing(options.name) : outcome;
  // Under the schedule's lock, so that no event comes to name it meanwhile.
  QScheduleEditor editor;
  outcome = LoadSchedule(profile, &editor, true);
  if (!outcome.ok()) return outcome;
  std::vector<unsigned long> const naming = kjobs::EventsNaming(ReadSchedule(&editor), options.name);
  if (!naming.empty() && !options.force) {
    return Failure(Status::kUsage, options.name + " is named by " + Events(naming) +
                                       "; remove or change them first, or delete it anyway "
                                       "with --force");
  }
  SectionLocks locks(profile);
  outcome = locks.Take(SessionSection(options.name), options.name);
  if (!outcome.ok()) return outcome;
  outcome = EngineOutcome(kjobs::DeleteEngineSettings(profile, ContextOf(profile), options.name),
                          "remove", options.name);
  if (!outcome.ok()) return outcome;
  QSessionFinder finder(profile);
  unsigned long const status = finder.DeleteSession(QString(options.name));
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("cannot delete session " + options.name, status));
  }
  invocation.Report(options.json,
                    "deleted session " + options.name +
                        (naming.empty() ? ""
                                        : "; " + Events(naming) + " now name a missing session"),
                    {{"done", "deleted"},
                     {"session", options.name},
                     {"events-naming-missing", naming}});
  return Success();
}

}  // namespace

void setup_copy(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<CopyOptions>();
  CLI::App* sub = app.add_subcommand("copy", "Save a stored session under another name");
  sub->add_option("OLD", options->from, "The stored session")->required();
  sub->add_option("NEW", options->to, "The name of the copy")->required();
  AddOperationOption(sub, &options->op, false, false);
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_copy);
}

void setup_rename(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<RenameOptions>();
  CLI::App* sub = app.add_subcommand("rename", "Rename a stored session");
  sub->add_option("OLD", options->from, "The stored session")->required();
  sub->add_option("NEW", options->to, "Its new name")->required();
  sub->add_flag("--keep-events", options->keepEvents,
                "Leave the events that name the session as they are");
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_rename);
}

void setup_delete(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<DeleteOptions>();
  CLI::App* sub = app.add_subcommand("delete", "Delete a stored session");
  sub->add_option("NAME", options->name, "The stored session")->required();
  sub->add_flag("--force", options->force, "Delete it even when events name it");
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_delete);
}

}  // namespace kjobs
