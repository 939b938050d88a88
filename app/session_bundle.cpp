// A session with the layer's selection tree and its four option sets
// attached, loaded and saved as one.
#include "app/session_bundle.h"

#include "vocabulary/stock_strings.h"

namespace kjobs {

// Ties a session to the tree and option sets it borrows, and answers whether a session is stored.
// The constructor makes the links, and Load then fills the tree along with the session and turns
// what went wrong into a status. The secret checks mean something only after Load, as they ask the
// option sets what it found.
std::string SessionSection(std::string const& name) {
  QString session;
  GetStockProfileString(&session, kStockSession);
  return session.Str() + '\t' + name;
}

bool SessionStored(QProfile* profile, std::string const& name, unsigned long* status) {
  unsigned long context = 0;
  profile->GetContext(&context);
  int exists = 0;
  *status = profile->SectionExists(SessionSection(name), &exists, context);
  return *status == kProfileOk && exists != 0;
}

AppStatus CheckSessionStored(QProfile* profile, std::string const& name) {
  unsigned long status = 0;
  if (SessionStored(profile, name, &status)) return AppOk();
  // A kNotFound from the store means the same as an exists of zero; other failures leave the
  // question open.
  if (status != kProfileOk && status != kProfileNotFound) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, name, status);
  }
  return AppFailure(AppCode::kNotFound, AppSubject::kSession, name);
}

// Members are built in the order of their declaration, so tree is ready when session takes its
// address. profile_ comes last, which is why session is given the parameter instead.
SessionBundle::SessionBundle(QProfile* profile) : session(profile, &tree), profile_(profile) {
  session.options.AddItem(&generic);
  session.options.AddItem(&media);
  session.options.AddItem(&set);
  session.options.AddItem(&restore);
}

AppStatus SessionBundle::Load(std::string const& name) {
  if (!session.Load(QString(name), nullptr)) {
    unsigned long status = 0;
    SessionStored(profile_, name, &status);
    if (status != kProfileOk && status != kProfileNotFound) {
      return AppFailure(AppCode::kReadFailed, AppSubject::kSession, name, status);
    }
    return AppFailure(AppCode::kNotFound, AppSubject::kSession, name);
  }
  // The session can load although its selections did not; saving it then could replace the stored
  // list with an empty one.
  if (tree.LastLoadStatus() != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kSelection, name, tree.LastLoadStatus());
  }
  return AppOk();
}

UnreadableSecret SessionBundle::FirstUnreadableSecret() const {
  if (BackupSetPasswordUnreadable()) return UnreadableSecret::kBackupSetPassword;
  if (EncryptionKeyUnreadable()) return UnreadableSecret::kEncryptionKey;
  return UnreadableSecret::kNone;
}

AppStatus SessionBundle::CheckSecretsWritable() const {
  if (FirstUnreadableSecret() == UnreadableSecret::kNone) return AppOk();
  AppStatus refused = AppFailure(AppCode::kUnreadableSecret, AppSubject::kSession, Name());
  refused.secret = FirstUnreadableSecret();
  return refused;
}

}  // namespace kjobs
