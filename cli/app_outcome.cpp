// Each application status in the command's words, and the lists of event
// numbers that its lines name.
#include "cli/app_outcome.h"

#include "cli/commands.h"

namespace kjobs {

namespace {

// What the status is about: "the schedule", "session A".
std::string SubjectWords(AppStatus const& status) {
  // Only the session, selection, notification target and engine settings words use status.name.
  // Every other subject has fixed words.
  switch (status.subject) {
    case AppSubject::kSchedule:
      return "the schedule";
    case AppSubject::kSession:
      return "session " + status.name;
    case AppSubject::kSelection:
      return "the selections of " + status.name;
    case AppSubject::kProfile:
      return "the profile";
    case AppSubject::kEvent:
      return "the event";
    case AppSubject::kJournal:
      return "the journal";
    case AppSubject::kNotifyTarget:
      return "notification target " + status.name;
    case AppSubject::kZone:
      return "the schedule zone";
    case AppSubject::kEngineSettings:
      return "the engine settings of " + status.name;
    case AppSubject::kNone:
      break;
  }
  // Reached for kNone, the one subject that breaks out of the switch, so a message built as
  // "cannot read " plus the subject still has a noun.
  return "the profile";
}

}  // namespace

// Rewords kNotFound only when the event itself is what was not found. The same code about a
// session or another subject goes on to OutcomeOf, which has words for those.
Outcome EventEditOutcome(AppStatus const& status, unsigned long number,
                         EventEditResult const& result) {
  if (status.code == AppCode::kNotFound && status.subject == AppSubject::kEvent) {
    std::string numbers;
    for (unsigned long const event : result.events) {
      numbers += (numbers.empty() ? "" : ", ") + std::to_string(event);
    }
    // An empty numbers text stands for an empty schedule. With events 1 and 4 stored and 9 asked
    // for, the line reads "no event numbered 9; events: 1, 4".
    return Failure(Status::kNoInput,
                   "no event numbered " + std::to_string(number) +
                       (numbers.empty() ? "; the schedule is empty" : "; events: " + numbers));
  }
  return OutcomeOf(status);
}

Outcome RuleEditOutcome(AppStatus const& status, unsigned long number, std::string const& rule,
                        EventEditResult const& result) {
  // This code has to be worded here, because OutcomeOf treats it as an unexpected refusal with
  // kSoftware. The first rule opens with a quote and each later one with a comma and a quote, so A
  // and B give "A", "B".
  if (status.code == AppCode::kNoSuchRule) {
    std::string rules;
    for (std::string const& text : result.rules) {
      rules += (rules.empty() ? "\"" : ", \"") + text + "\"";
    }
    return Failure(Status::kNoInput,
                   "event " + std::to_string(number) + " has no rule \"" + rule + "\"; " +
                       (rules.empty() ? "it has no rules" : "its rules: " + rules));
  }
  // A missing event is still answered with the list of event numbers, and whatever is left passes
  // from there to OutcomeOf.
  return EventEditOutcome(status, number, result);
}

Outcome ControlOutcome(AppStatus const& status, unsigned long number, RunControlResult const& result,
                       AgentZone const& zone) {
  if (status.code == AppCode::kNotFound && status.subject == AppSubject::kEvent) {
    return Failure(Status::kNoInput, "no event numbered " + std::to_string(number) +
                                         (result.events.empty()
                                              ? "; the schedule is empty"
                                              : "; events: " + NumberList(result.events)));
  }
  if (status.code == AppCode::kNoSuchFiring) {
    return Failure(Status::kNoInput, "event " + std::to_string(number) +
                                         " has no such firing (an inactive event has none; "
                                         "`kjobs event show " +
                                         std::to_string(number) + "` lists the next)");
  }
  // One code covers two refusals, told apart by what result carries. With both firing and start
  // set it concerns a postponed start, and the test also guards the dereferences below. The limit
  // is tested separately, so without one the message leaves out the upper bound and the advice to
  // skip.
  if (status.code == AppCode::kOutOfRange) {
    if (result.firing && result.start) {
      return Failure(Status::kUsage,
                     "a postponed start must lie after the firing (" + zone.Shown(*result.firing) +
                         ") and now" +
                         (result.limit ? ", and before the firing after it (" +
                                             zone.Shown(*result.limit) + "); skip it instead"
                                       : std::string()) +
                         "; asked for " + zone.Shown(*result.start));
    }
    return Failure(Status::kUsage, "--until must lie ahead");
  }
  return OutcomeOf(status);
}

// Takes no result to list from, so the message names only the number asked for.
Outcome EventShownOutcome(AppStatus const& status, unsigned long number) {
  if (status.code == AppCode::kNotFound && status.subject == AppSubject::kEvent) {
    return Failure(Status::kNoInput, "no event numbered " + std::to_string(number));
  }
  return OutcomeOf(status);
}

Outcome SessionShownOutcome(Invocation const& invocation, AppStatus const& read,
                            UnreadableSecret secret, std::string const& name) {
  // The warning goes out beside the outcome and does not change it: a session that was read still
  // succeeds with an unreadable secret. A failure about the engine settings is warned of too,
  // while other failures return without the warning.
  if ((read.ok() || read.subject == AppSubject::kEngineSettings) && secret != UnreadableSecret::kNone) {
    invocation.Warn(std::string("the stored ") + SecretWords(secret) + " of " + name +
                    " cannot be read with this machine's key file (KJOBS_KEY_FILE)");
  }
  return OutcomeOf(read);
}

std::string LeftOutWarning(LeftOut const& entry) {
  return "event " + std::to_string(entry.event) + ": journal " + entry.entry + "; left out";
}

// Every value except kEncryptionKey, kNone included, comes out as the backup set password, so
// callers must first know that a secret is unreadable.
char const* SecretWords(UnreadableSecret secret) {
  return secret == UnreadableSecret::kEncryptionKey ? "encryption key" : "backup set password";
}

Outcome OutcomeOf(AppStatus const& status, std::string const& what) {
  std::string const subject = what.empty() ? SubjectWords(status) : what;
  switch (status.code) {
    case AppCode::kOk:
      return Success();
    case AppCode::kNotFound:
      if (status.subject == AppSubject::kSession) {
        return Failure(Status::kNoInput, "no session named \"" + status.name + "\" in the profile");
      }
      if (status.subject == AppSubject::kNotifyTarget) {
        return Failure(Status::kNoInput, "no notification target named \"" + status.name +
                                             "\" (kjobs notify lists them)");
      }
      return Failure(Status::kNoInput, subject + " is not stored");
    case AppCode::kExists:
      return Failure(Status::kCannotCreate,
                     "a session named \"" + status.name + "\" exists already");
    case AppCode::kLocked:
      return Failure(Status::kTempFail,
                     subject + " is locked by another writer; nothing was changed, try again");
    // Unlike kLocked, which is always a temporary failure, the store's own code decides the exit
    // status here and in the two cases after it.
    case AppCode::kLockFailed:
      return Failure(StatusOfStore(status.store), StoreMessage("cannot lock " + subject, status.store));
    case AppCode::kReadFailed:
      return Failure(StatusOfStore(status.store), StoreMessage("cannot read " + subject, status.store));
    case AppCode::kSaveFailed:
      return Failure(StatusOfStore(status.store),
                     StoreMessage(subject + " was not saved; nothing was changed", status.store));
    // The suggested command follows the subject, so that the user can look up what was stored. A
    // selection of A suggests `kjobs show A` or `kjobs sessions`, while a subject without a view
    // in this chain, such as the journal, falls to `kjobs dump`.
    case AppCode::kOutcomeUnknown:
      return UnknownOutcome(subject, status.subject == AppSubject::kSession ||
                                             status.subject == AppSubject::kSelection
                                         ? "`kjobs show " + status.name + "` or `kjobs sessions`"
                                         : status.subject == AppSubject::kSchedule ||
                                                   status.subject == AppSubject::kEvent
                                               ? "`kjobs events`"
                                           : status.subject == AppSubject::kZone ? "`kjobs zone`"
                                                                                 : "`kjobs dump`");
    case AppCode::kCannotSave:
      return Failure(Status::kSoftware, subject + " was not saved, for no reason the store gave");
    case AppCode::kUnreadableSecret:
      return Failure(Status::kConfig, std::string("the stored ") + SecretWords(status.secret) +
                                          " of " + status.name +
                                          " cannot be read with this machine's key file "
                                          "(KJOBS_KEY_FILE); nothing was changed");
    // A command that can receive one of these must word it before calling, as ControlOutcome does
    // for kOutOfRange. Otherwise it ends in the kSoftware line below.
    case AppCode::kNamedByEvents:
    case AppCode::kCannotCarryName:
    case AppCode::kNoSuchRule:
    case AppCode::kNoSuchFiring:
    case AppCode::kOutOfRange:
    case AppCode::kUnusable:
      break;  // each command words these with what it knows
  }
  return Failure(Status::kSoftware, subject + ": an unexpected refusal");
}

std::string NumberList(std::vector<unsigned long> const& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // The separator goes before each number but the first, and is " and " only before the last.
    // For 1, 4, 7 that is ", " at index 1 and " and " at index 2; an empty list gives empty text.
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

std::string EventWords(std::vector<unsigned long> const& numbers) {
  // Only a list of exactly one takes the singular. An empty list would leave "events " with
  // nothing after it, so this suits lists with at least one number.
  return (numbers.size() == 1 ? "event " : "events ") + NumberList(numbers);
}

}  // namespace kjobs
