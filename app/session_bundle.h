// SessionBundle: a session as the application layer edits it, the QSession
// with the layer's selection tree and all four option sets attached, in the
// order generic, 0001, 0002, QFS, so that every stored session carries all
// four. Also the section of a stored session and whether one is stored.
#ifndef KJOBS_APP_SESSION_BUNDLE_H_
#define KJOBS_APP_SESSION_BUNDLE_H_

#include <string>

#include "app/app_status.h"
#include "app/selection_tree.h"
#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "outside/export.h"
#include "session/session.h"

namespace kjobs {

// "Session", TAB, name: the section of a stored session.
KJOBS_EXPORT std::string SessionSection(std::string const& name);

// Whether a session of that name is stored; *status is the store's status
// of the question (the answer is false when it is not 0).
KJOBS_EXPORT bool SessionStored(QProfile* profile, std::string const& name, unsigned long* status);

// Whether the session is stored, as a status: kOk when it is, kNotFound
// when it is not, kReadFailed (subject kProfile) when the store could not
// say.
KJOBS_EXPORT AppStatus CheckSessionStored(QProfile* profile, std::string const& name);

class KJOBS_EXPORT SessionBundle {
 public:
  // profile is borrowed and must outlive the bundle.
  explicit SessionBundle(QProfile* profile);
  SessionBundle(SessionBundle const&) = delete;
  SessionBundle& operator=(SessionBundle const&) = delete;

  // Loads the stored session: kNotFound when there is none (kReadFailed when
  // the store could not say), kReadFailed (subject kSelection) when its
  // selections cannot be read. The reads of the members and option sets
  // report nothing: a caller that must know runs the bundle over a
  // StoreTransaction and asks it.
  AppStatus Load(std::string const& name);
  // Refuses (kUnreadableSecret) to change a session whose stored secret this
  // machine's key file cannot decrypt: the library would keep the stored
  // text, but a person editing it here is most likely using the wrong key
  // file.
  AppStatus CheckSecretsWritable() const;

  std::string Name() const { return session.name.Str(); }
  // The store the bundle reads and writes through (for an edit, the edit's
  // transaction): what is written beside the session goes the same way.
  QProfile* Store() const { return profile_; }

  // Whether a secret is stored that this machine's key cannot decrypt (and no
  // new one was set since). Known after Load; false for a new session.
  bool BackupSetPasswordUnreadable() const { return set.IsSecretUnreadable() != 0; }
  bool EncryptionKeyUnreadable() const { return media.IsSecretUnreadable() != 0; }
  // The first unreadable secret, kNone when both can be read.
  UnreadableSecret FirstUnreadableSecret() const;

  // Declared before the session, which borrows them and unlinks the option
  // sets when it is destroyed first.
  PathSelectionTree tree;
  QSMEOptionsGeneric generic;
  QSMEOptions0001 media;
  QSMEOptions0002 set;
  QNMEOptionsQFS restore;
  QSession session;

 private:
  QProfile* profile_;  // borrowed
};

}  // namespace kjobs

#endif  // KJOBS_APP_SESSION_BUNDLE_H_
