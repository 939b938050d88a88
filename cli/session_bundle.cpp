// A session with the command's selection tree and its four option sets
// attached, loaded and saved as one.
#include "cli/session_bundle.h"

#include "cli/input_text.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

// The TAB separates the levels of a section name, and the first level comes from the stock
// strings. Readers and writers of a session must build its section the same way to meet at the
// same place.
std::string SessionSection(std::string const& name) {
  QString session;
  GetStockProfileString(&session, kStockSession);
  return session.Str() + '\t' + name;
}

// False means either that there is no such session or that the store failed; a caller that needs
// to tell them apart must look at *status.
bool SessionStored(QProfile* profile, std::string const& name, unsigned long* status) {
  unsigned long context = 0;
  profile->GetContext(&context);
  int exists = 0;
  *status = profile->SectionExists(SessionSection(name), &exists, context);
  return *status == kProfileOk && exists != 0;
}

Outcome CheckSessionName(std::string const& name) {
  Outcome const checked = kjobs::CheckName("a session name", name);
  if (!checked.ok()) return checked;
  // An event names its sessions in one text, read by its first "<" and ">".
  std::size_t const at = name.find_first_of("<>");
  // at counts from 0 and the message from 1: for "a<b" at is 1 and the message says byte 2.
  if (at != std::string::npos) {
    return Failure(Status::kUsage, std::string("a session name cannot contain ") + name[at] +
                                       " (at byte " + std::to_string(at + 1) +
                                       "): events name sessions in a text that keeps < and > "
                                       "for itself");
  }
  return Success();
}

// The session receives the address of tree, and the option sets are linked by address too. This is
// why a bundle cannot be copied.
SessionBundle::SessionBundle(QProfile* profile) : session(profile, &tree), profile_(profile) {
  session.options.AddItem(&generic);
  session.options.AddItem(&media);
  session.options.AddItem(&set);
  session.options.AddItem(&restore);
}

Outcome SessionBundle::Load(std::string const& name) {
  // A failed load does not say why, so the store is asked again only for its status: a store error
  // is reported as such, and anything else means that the session does not exist.
  if (!session.Load(QString(name), nullptr)) {
    unsigned long status = 0;
    SessionStored(profile_, name, &status);
    if (status != kProfileOk && status != kProfileNotFound) {
      return Failure(StatusOfStore(status), StoreMessage("cannot read session " + name, status));
    }
    return Failure(Status::kNoInput, "no session named \"" + name + "\" in the profile");
  }
  // The tree keeps the status of its own read, so it is checked even though the session's load
  // succeeded.
  if (tree.LastLoadStatus() != kProfileOk) {
    return Failure(StatusOfStore(tree.LastLoadStatus()),
                   StoreMessage("cannot read the selections of " + name, tree.LastLoadStatus()));
  }
  return Success();
}

// Names only the first unreadable secret, even when both are. The texts are literals, so the
// caller frees nothing.
char const* SessionBundle::UnreadableSecret() const {
  if (BackupSetPasswordUnreadable()) return "backup set password";
  if (EncryptionKeyUnreadable()) return "encryption key";
  return nullptr;
}

Outcome SessionBundle::CheckSecretsWritable() const {
  // Null from UnreadableSecret means that both secrets can be read, or that neither is stored.
  char const* const what = UnreadableSecret();
  if (what == nullptr) return Success();
  return Failure(Status::kConfig, std::string("the stored ") + what + " of " + Name() +
                                      " cannot be read with this machine's key file "
                                      "(KJOBS_KEY_FILE); nothing was changed");
}

}  // namespace kjobs
