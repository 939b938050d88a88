// A session as the command edits it: the QSession with the command's
// selection tree and all four option sets attached, in the order generic,
// 0001, 0002, QFS, so that every stored session carries all four.
#ifndef KJOBS_CLI_SESSION_BUNDLE_H_
#define KJOBS_CLI_SESSION_BUNDLE_H_

#include <string>

#include "cli/outcome.h"
#include "cli/selection_tree.h"
#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "session/session.h"

namespace kjobs {

// "Session", TAB, name: the section of a stored session.
std::string SessionSection(std::string const& name);

// Whether a session of that name is stored; *status is the store's status
// of the question (the answer is false when it is not 0).
bool SessionStored(QProfile* profile, std::string const& name, unsigned long* status);

// Refuses a name for a new session that the store could not keep as one
// session (a TAB would make a deeper section level), that a listing or an
// event could not give back: see kjobs::CheckName, and no "<" or ">", which
// an event's relationship keeps for itself.
Outcome CheckSessionName(std::string const& name);

class SessionBundle {
 public:
  // profile is borrowed and must outlive the bundle.
  explicit SessionBundle(QProfile* profile);
  SessionBundle(SessionBundle const&) = delete;
  SessionBundle& operator=(SessionBundle const&) = delete;

  // Loads the stored session: kNoInput when there is none, an I/O failure
  // when its selections cannot be read.
  Outcome Load(std::string const& name);
  // Refuses to change a session whose stored secret this machine's key file
  // cannot decrypt: the library would keep the stored text, but a person
  // editing it here is most likely using the wrong key file.
  Outcome CheckSecretsWritable() const;

  std::string Name() const { return session.name.Str(); }

  // Whether a secret is stored that this machine's key cannot decrypt (and no
  // new one was set since). Known after Load; false for a new session.
  bool BackupSetPasswordUnreadable() const { return set.IsSecretUnreadable() != 0; }
  bool EncryptionKeyUnreadable() const { return media.IsSecretUnreadable() != 0; }
  // "backup set password" or "encryption key" for the first unreadable
  // secret, or null when both can be read.
  char const* UnreadableSecret() const;

  // Declared before the session, which borrows them and unlinks the option
  // sets when it is destroyed first.
  CliSelectionTree tree;
  QSMEOptionsGeneric generic;
  QSMEOptions0001 media;
  QSMEOptions0002 set;
  QNMEOptionsQFS restore;
  QSession session;

 private:
  QProfile* profile_;  // borrowed
};

}  // namespace kjobs

#endif  // KJOBS_CLI_SESSION_BUNDLE_H_
