// kjobs copy OLD NEW [--op OP], kjobs rename OLD NEW [--keep-events],
// kjobs delete NAME [--force]: the session edits of the application layer
// (app/session_edits.h), each one commit of the store, with their words.
#include <iostream>

#include "app/event_sessions.h"
#include "app/session_edits.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/input_text.h"

namespace kjobs {

namespace {

// --- copy -----------------------------------------------------------------------

struct CopyOptions {
  std::string from;
  std::string to;
  std::string op;  // empty: keep the operation
  bool json = false;
};

// The new name is checked before the profile is opened, so a bad one costs no access to the store.
// The old name is not checked here and goes to CopySession as typed.
Outcome run_copy(Invocation& invocation, CopyOptions const& options) {
  Outcome outcome = CheckSessionName(options.to);
  if (!outcome.ok()) return outcome;
  bool const inPlace = kjobs::SameSessionName(options.from, options.to);
  // Copying a session onto itself has a meaning only as a change of its operation: "copy work
  // work" is refused, "copy work work --op restore" goes on.
  if (inPlace && options.op.empty()) {
    return Failure(Status::kUsage, "copy needs another name, or --op to change the operation");
  }
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  // kKeepSessionType asks for the source's own operation to be kept; SessionTypeOf is called only
  // for a text that was given.
  SessionType const type =
      options.op.empty() ? kKeepSessionType : SessionType(SessionTypeOf(options.op));
  AppStatus const status = CopySession(opened->profile(), options.from, options.to, type);
  outcome = OutcomeOf(status);
  if (!outcome.ok()) return outcome;
  std::string const operation = options.op.empty() ? "" : " as a " + options.op + " session";
  // The JSON tells the two cases apart by "done". A null "operation" means that --op was not given
  // and the operation was kept, not that it is unknown.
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

// RenameSession edits the session and, unless --keep-events is given, the events that name it, and
// fills result with the event numbers the messages need. The two special failures are handled
// before OutcomeOf, which is given only the status and so has neither those numbers nor the
// session names.
Outcome run_rename(Invocation& invocation, RenameOptions const& options) {
  Outcome outcome = CheckSessionName(options.to);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  RenameResult result;
  AppStatus const status =
      RenameSession(opened->profile(), options.from, options.to, options.keepEvents, &result);
  // One event that cannot hold the new name stops the whole rename; result.cannotName is the
  // number of that event.
  if (status.code == AppCode::kCannotCarryName) {
    return Failure(Status::kBadData,
                   "event " + std::to_string(result.cannotName) + " could not name \"" +
                       options.to +
                       "\" in its relationship; nothing was changed (--keep-events leaves "
                       "the events as they are)");
  }
  // Only a failed save of the session itself gets this wording; one with another subject goes on
  // to OutcomeOf.
  if (status.code == AppCode::kSaveFailed && status.subject == AppSubject::kSession) {
    return Failure(StatusOfStore(status.store),
                   StoreMessage("cannot rename session " + options.from, status.store));
  }
  outcome = OutcomeOf(status);
  if (!outcome.ok()) return outcome;
  std::vector<unsigned long> const& renamed = result.renamedIn;
  std::vector<unsigned long> const& stale = result.stillNaming;
  std::string line = "renamed " + options.from + " to " + options.to;
  // Without --keep-events the line tells what became of the events even when there were none: ";
  // no event names it", or for two "; renamed it in 2 events" with their numbers. With the flag it
  // adds something only when events still hold the old name.
  if (!options.keepEvents) {
    line += renamed.empty() ? "; no event names it"
                            : "; renamed it in " + std::to_string(renamed.size()) +
                                  (renamed.size() == 1 ? " event (" : " events (") +
                                  NumberList(renamed) + ")";
  } else if (!stale.empty()) {
    line += "; " + EventWords(stale) + " still name " + options.from + ", which is missing now";
  }
  // Both event lists are in the JSON whatever the options, so a reader meets an empty list and not
  // a missing key.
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

// naming serves two outcomes: it holds the events that blocked the deletion or, with --force,
// those left naming a session that is gone.
Outcome run_delete(Invocation& invocation, DeleteOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  std::vector<unsigned long> naming;
  AppStatus const status = DeleteSession(opened->profile(), options.name, options.force, &naming);
  // The refusal is a usage error that tells which events are in the way, so the user can change
  // those or repeat the command with the flag.
  if (status.code == AppCode::kNamedByEvents) {
    return Failure(Status::kUsage, options.name + " is named by " + EventWords(naming) +
                                       "; remove or change them first, or delete it anyway "
                                       "with --force");
  }
  // This has to come before OutcomeOf, whose general answer would otherwise be returned without
  // the session's name in it.
  if (status.code == AppCode::kSaveFailed && status.subject == AppSubject::kSession) {
    return Failure(StatusOfStore(status.store),
                   StoreMessage("cannot delete session " + options.name, status.store));
  }
  outcome = OutcomeOf(status);
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json,
                    "deleted session " + options.name +
                        (naming.empty() ? ""
                                        : "; " + EventWords(naming) + " now name a missing session"),
                    {{"done", "deleted"},
                     {"session", options.name},
                     {"events-naming-missing", naming}});
  return Success();
}

}  // namespace

void setup_copy(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<CopyOptions>();
  CLI::App* sub = app.add_subcommand("copy", "Save a stored session under another name");
  // required() makes CLI11 refuse a missing name, so run_copy does not test whether one was given.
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
  // Off by default, so a plain rename also edits the events that name the session.
  sub->add_flag("--keep-events", options->keepEvents,
                "Leave the events that name the session as they are");
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_rename);
}

// As with the other commands, the options must outlive this function: CLI11 keeps references to
// their fields and fills them while parsing.
void setup_delete(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<DeleteOptions>();
  CLI::App* sub = app.add_subcommand("delete", "Delete a stored session");
  sub->add_option("NAME", options->name, "The stored session")->required();
  sub->add_flag("--force", options->force, "Delete it even when events name it");
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_delete);
}

}  // namespace kjobs
