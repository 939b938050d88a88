// The session edits: each a StoreTransaction that takes its locks, reads,
// decides, writes and commits once.
#include "app/session_edits.h"

#include "app/event_sessions.h"
#include "app/schedule_view.h"
#include "app/store_transaction.h"
#include "engines/engine_settings.h"
#include "schedule/stored_event.h"
#include "session/session_finder.h"

namespace kjobs {

namespace {

// A read that failed while the session was loaded: what was read is
// incomplete and must not be written back.
AppStatus ReadOf(StoreTransaction const& through, std::string const& name) {
  if (through.ReadFailure() == kProfileOk) return AppOk();
  return AppFailure(AppCode::kReadFailed, AppSubject::kSession, name, through.ReadFailure());
}

// Writes the bundle (its lock held) and commits.
AppStatus SaveAndCommit(StoreTransaction* through, SessionBundle* bundle, std::string const& name,
                        std::optional<SessionType> as = std::nullopt,
                        std::string const& saveAs = "") {
  bool const saved = as ? bundle->session.SaveAs(QString(saveAs), *as) != 0
                        : bundle->session.Save(1) != 0;
  if (!saved) {
    unsigned long const failed = through->WriteFailure();
    through->Commit();  // ends what the store began and rolled back
    return SaveRefused(failed, AppSubject::kSession, name);
  }
  // Agents read what the counter names: a session's save is told as such.
  // Refused while the schedule is being saved, it is seen by the agents'
  // wake all the same (they then read everything).
  RecordOutsideChange(through);
  unsigned long const committed = through->Commit();
  if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSession, name);
  return AppOk();
}

// The engine settings of the session follow it (engines/engine_settings.h),
// written before the session's own change so that the one Commit holds both.
AppStatus EngineOf(unsigned long written, std::string const& name) {
  if (written == kProfileOk) return AppOk();
  return SaveRefused(written, AppSubject::kSession, name);
}

unsigned long ContextOf(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

}  // namespace

void ApplySecrets(SessionSecrets const& secrets, SessionBundle* bundle) {
  if (secrets.mediaPassword) bundle->media.SetMediaPassword(secrets.mediaPassword->c_str());
  if (secrets.backupSetPassword) {
    bundle->media.SetBackupSetPassword(secrets.backupSetPassword->c_str());
    bundle->set.backupSetPassword = QString(*secrets.backupSetPassword);
    bundle->set.ForgetUnreadableSecret();
  }
  if (secrets.encryptionKey) {
    bundle->media.encryptionKey = QString(*secrets.encryptionKey);
    bundle->media.ForgetUnreadableSecret();
  }
}

AppStatus CreateSession(QProfile* profile, std::string const& name, SessionType type,
                        SessionChange const& change) {
  StoreTransaction through(profile);
  SessionBundle bundle(&through);
  bundle.session.New(type);
  bundle.session.ChangeName(name.c_str());
  AppStatus status = through.Lock(SessionSection(name), AppSubject::kSession, name);
  if (!status.ok()) return status;
  // Asked under the lock, so that no other writer makes it in between.
  status = CheckSessionStored(&through, name);
  if (status.ok()) return AppFailure(AppCode::kExists, AppSubject::kSession, name);
  if (status.code != AppCode::kNotFound) return status;
  status = change(&bundle);
  if (!status.ok()) return status;
  return SaveAndCommit(&through, &bundle, name);
}

AppStatus EditSession(QProfile* profile, std::string const& name, SessionChange const& change) {
  StoreTransaction through(profile);
  SessionBundle bundle(&through);
  bundle.session.ChangeName(name.c_str());
  AppStatus status = through.Lock(SessionSection(name), AppSubject::kSession, name);
  if (!status.ok()) return status;
  status = bundle.Load(name);
  if (!status.ok()) return status;
  status = change(&bundle);
  if (!status.ok()) return status;
  status = ReadOf(through, name);
  if (!status.ok()) return status;
  status = bundle.CheckSecretsWritable();
  if (!status.ok()) return status;
  return SaveAndCommit(&through, &bundle, name);
}

AppStatus CopySession(QProfile* profile, std::string const& from, std::string const& to,
                      SessionType type) {
  StoreTransaction through(profile);
  bool const inPlace = SameSessionName(from, to);
  SessionBundle bundle(&through);
  AppStatus status = bundle.Load(from);
  if (!status.ok()) return status;
  if (!inPlace) {
    status = through.Lock(SessionSection(to), AppSubject::kSession, to);
    if (!status.ok()) return status;
    status = CheckSessionStored(&through, to);
    if (status.ok()) return AppFailure(AppCode::kExists, AppSubject::kSession, to);
    if (status.code != AppCode::kNotFound) return status;
  }
  status = ReadOf(through, from);
  if (!status.ok()) return status;
  status = bundle.CheckSecretsWritable();
  if (!status.ok()) return status;
  if (!inPlace) {
    status = EngineOf(CopyEngineSettings(&through, ContextOf(&through), from, to), from);
    if (!status.ok()) {
      through.Commit();  // ends what the store began and rolled back
      return status;
    }
  }
  return SaveAndCommit(&through, &bundle, to, type, to);
}

AppStatus RenameSession(QProfile* profile, std::string const& from, std::string const& to,
                        bool keepEvents, RenameResult* result) {
  *result = RenameResult();
  StoreTransaction through(profile);
  AppStatus status = CheckSessionStored(&through, from);
  if (!status.ok()) return status;
  if (!keepEvents) {
    status = through.Lock(ScheduleSection(), AppSubject::kSchedule);
    if (!status.ok()) return status;
  }
  QScheduleEditor editor;
  status = LoadSchedule(&through, &editor);
  if (!status.ok()) return status;
  if (!keepEvents) {
    result->renamedIn = RenameInRelationships(&editor, from, to, &result->cannotName);
    if (result->cannotName != 0) {
      return AppFailure(AppCode::kCannotCarryName, AppSubject::kSession, to);
    }
  }
  status = through.Lock(SessionSection(from), AppSubject::kSession, from);
  if (!status.ok()) return status;
  status = through.Lock(SessionSection(to), AppSubject::kSession, to);
  if (!status.ok()) return status;

  // The first write: from here on the edit ends with the one Commit.
  QSessionFinder finder(&through);
  unsigned long const renamed = finder.RenameSession(QString(from), QString(to));
  if (renamed != kProfileOk) {
    through.Commit();
    if (renamed == kProfileExists) return AppFailure(AppCode::kExists, AppSubject::kSession, to);
    return SaveRefused(renamed, AppSubject::kSession, from);
  }
  status = EngineOf(RenameEngineSettings(&through, ContextOf(&through), from, to), from);
  if (!status.ok()) {
    through.Commit();  // the store rolled the rename back with the settings
    return status;
  }
  if (!result->renamedIn.empty()) {
    status = SaveSchedule(&editor, &through);
    if (!status.ok()) {
      through.Commit();  // the store rolled the rename back with the schedule
      return status;
    }
  }
  unsigned long const committed = through.Commit();
  if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSession, from);
  if (keepEvents) result->stillNaming = EventsNaming(ReadSchedule(&editor), from);
  return AppOk();
}

AppStatus DeleteSession(QProfile* profile, std::string const& name, bool force,
                        std::vector<unsigned long>* naming) {
  naming->clear();
  StoreTransaction through(profile);
  AppStatus status = CheckSessionStored(&through, name);
  if (!status.ok()) return status;
  status = through.Lock(ScheduleSection(), AppSubject::kSchedule);
  if (!status.ok()) return status;
  QScheduleEditor editor;
  status = LoadSchedule(&through, &editor);
  if (!status.ok()) return status;
  *naming = EventsNaming(ReadSchedule(&editor), name);
  if (!naming->empty() && !force) {
    return AppFailure(AppCode::kNamedByEvents, AppSubject::kSession, name);
  }
  status = through.Lock(SessionSection(name), AppSubject::kSession, name);
  if (!status.ok()) return status;
  status = EngineOf(DeleteEngineSettings(&through, ContextOf(&through), name), name);
  if (!status.ok()) {
    through.Commit();
    return status;
  }
  QSessionFinder finder(&through);
  unsigned long const deleted = finder.DeleteSession(QString(name));
  if (deleted == kProfileOk) RecordOutsideChange(&through);
  unsigned long const committed = through.Commit();
  if (deleted != kProfileOk) return SaveRefused(deleted, AppSubject::kSession, name);
  if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSession, name);
  return AppOk();
}

}  // namespace kjobs
