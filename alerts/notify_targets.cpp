// Reading and writing the notification targets and the events' own lists
// of them (notify_targets.h).
#include "alerts/notify_targets.h"

#include <openssl/crypto.h>

#include <utility>

#include "outside/base_services.h"
#include "outside/password_key.h"

namespace kjobs {

namespace {

// Keeps each notification target in a profile section named after it, and each event's list of
// target names as one comma-joined string under a separate root. WriteNotifyTarget seals the clear
// secrets of a copy, replaces the old section and flushes. ReadNotifyTargets reverses this without
// opening a secret, and gives an unusable target a problem text instead of failing the whole read.
// Secrets stay sealed in a NotifyTarget until UnsealNotifySecret opens one. The names' rules
// follow from the storage: a TAB would add a section level, a comma would split an event's list.
constexpr char kKind[] = "Kind";
constexpr char kOn[] = "On";
constexpr char kAddress[] = "Address";
constexpr char kSealedAddress[] = "Sealed Address";
constexpr char kShownAddress[] = "Shown Address";
constexpr char kHeaders[] = "Headers";              // clear: an earlier build's
constexpr char kSealedHeaders[] = "Sealed Headers";
constexpr char kTargets[] = "Targets";

struct OnName {
  unsigned bit;
  char const* name;
};
// Both ParseNotifyOn and NotifyOnText work from this table, so a happening added here is read and
// written alike. Its order is the order of the stored text. The error texts in ParseNotifyOn spell
// the words out again and must be kept in step.
constexpr OnName kOnNames[] = {{kOnFailure, "failure"},
                               {kOnMissed, "missed"},
                               {kOnTimedOut, "timed-out"},
                               {kOnRecovered, "recovered"},
                               {kOnSuccess, "success"}};

std::string Root() { return "kjobs\tNotify"; }
std::string TargetSection(std::string const& name) { return Root() + "\t" + name; }
// Event lists have a root of their own, so the walk over targets in ReadNotifyTargets does not
// meet them.
std::string EventSection(unsigned long number) {
  return "kjobs\tEvent Notify\t" + std::to_string(number);
}

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

// Spaces around a part are trimmed and empty parts dropped: "a, ,b" gives a and b, and empty text
// gives no parts.
std::vector<std::string> SplitCommas(std::string const& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The comparison includes the end of the text: after a trailing comma start equals size(), which
  // is still a valid position for substr and yields an empty part that is dropped.
  while (start <= text.size()) {
    std::size_t const comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    std::size_t const first = part.find_first_not_of(' ');
    std::size_t const last = part.find_last_not_of(' ');
    part = first == std::string::npos ? "" : part.substr(first, last - first + 1);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The first value goes through a call of its own and the rest follow it. An empty list writes
// nothing and so clears nothing; WriteNotifyTarget deletes the section beforehand.
unsigned long WriteList(QProfile* profile, std::string const& section,
                        std::vector<std::string> const& values, unsigned long context) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    unsigned long const status =
        i == 0 ? profile->PutFirstListValue(section, values[i], context)
               : profile->PutNextListValue(section, values[i], context);
    if (status != kProfileOk) return status;
  }
  return kProfileOk;
}

// A list that does not exist comes back empty, which is how a target without a command or headers
// is read.
std::vector<std::string> ReadList(QProfile* profile, std::string const& section,
                                  unsigned long context) {
  std::vector<std::string> values;
  QString value;
  unsigned long cursor = 0;
  for (unsigned long status = profile->GetFirstListValue(section, &value, &cursor, context);
       status == kProfileOk; status = profile->GetNextListValue(&value, &cursor, context)) {
    values.push_back(value.Str());
  }
  return values;
}

// Compares against NotifyKindName, so the spellings are kept in one place. A new kind must also be
// added to this list, or stored targets of that kind read as unknown. On false *kind is left as it
// was.
bool KindOf(std::string const& name, NotifyKind* kind) {
  for (NotifyKind const each :
       {NotifyKind::kCommand, NotifyKind::kWebhook, NotifyKind::kPing, NotifyKind::kEmail}) {
    if (name == NotifyKindName(each)) {
      *kind = each;
      return true;
    }
  }
  return false;
}

void Wipe(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

bool HasLineEnd(std::string const& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Splits at the first colon, so "X-Key: a:b" gives the name X-Key and the value a:b. Blanks before
// the value are skipped, and an empty value is allowed. The value is marked clear;
// ReadNotifyTargets, which parses stored lines with this too, sets the flag itself. On false
// *header is untouched.
bool ParseNotifyHeader(std::string const& text, NotifyHeader* header) {
  std::size_t const colon = text.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  NotifyHeader parsed;
  parsed.name = text.substr(0, colon);
  std::size_t const value = text.find_first_not_of(" \t", colon + 1);
  parsed.value.text = value == std::string::npos ? "" : text.substr(value);
  parsed.value.sealed = false;
  *header = std::move(parsed);
  return true;
}

// Shows that a value is there without giving it, whether it is sealed or clear.
std::string ShownHeader(NotifyHeader const& header) { return header.name + ": (set)"; }

// Keeps the scheme and host and cuts the path, query and fragment, since webhook and ping URLs
// commonly carry their token there. Text without "://" is not shown at all.
std::string ShownUrl(std::string const& url) {
  std::size_t const scheme = url.find("://");
  if (scheme == std::string::npos) return "...";
  std::size_t const authority = scheme + 3;
  std::size_t const end = url.find_first_of("/?#", authority);
  std::string host = url.substr(authority, end == std::string::npos ? std::string::npos
                                                                    : end - authority);
  // Credentials before the host go as well: "user:pw@host:8080" becomes "host:8080". Searching
  // from the right copes with an @ inside the password.
  std::size_t const at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  return url.substr(0, authority) + host + "/...";
}

// For these kinds url holds the real address and address only its shown form; for the others
// address is the real one. The writer, the reader and NotifyTargetProblem all depend on this
// split.
bool AddressIsSecret(NotifyKind kind) {
  return kind == NotifyKind::kWebhook || kind == NotifyKind::kPing;
}

void SetSecretAddress(NotifyTarget* target, std::string const& url) {
  target->url = NotifySecret{url, false};
  target->address = ShownUrl(url);
}

// Seals in two passes, so a failure leaves the target as it was: first each clear secret is sealed
// into a separate list, then all are swapped in. Secrets already sealed are passed over, which
// keeps a target that was read and written back from being sealed twice.
bool SealNotifySecrets(NotifyTarget* target, std::string* why) {
  std::vector<NotifySecret*> clear;
  if (!target->url.sealed && !target->url.text.empty()) clear.push_back(&target->url);
  for (NotifyHeader& header : target->headers) {
    if (!header.value.sealed) clear.push_back(&header.value);
  }
  // With nothing left to seal no key is needed, so a target without secrets can be written on a
  // machine that has no usable key.
  if (clear.empty()) return true;
  if (!PasswordKeyUsable(why)) return false;
  std::vector<std::string> sealed;
  for (NotifySecret* secret : clear) {
    QString stored;
    if (PW1_Encrypt(QString(secret->text), &stored) == 0) {
      *why = "the password transform could not seal a secret";
      return false;
    }
    sealed.push_back(stored.Str());
  }
  for (std::size_t i = 0; i < clear.size(); ++i) {
    // The clear text is wiped before the assignment, which could otherwise free its memory with
    // the secret still in it.
    Wipe(&clear[i]->text);
    clear[i]->text = std::move(sealed[i]);
    clear[i]->sealed = true;
  }
  return true;
}

// The opened text is the caller's to wipe. On false *plain is untouched.
bool UnsealNotifySecret(NotifySecret const& secret, std::string* plain) {
  if (!secret.sealed) {
    *plain = secret.text;
    return true;
  }
  QString opened;
  if (PW1_Decrypt(QString(secret.text), &opened) == 0) return false;
  *plain = opened.Str();
  // Str() gives only a const reference, but opened itself is not const, so its text can be wiped
  // in place before the destructor frees it.
  Wipe(const_cast<std::string*>(&opened.Str()));
  return true;
}

// One unknown word refuses the whole text, and *on is set only on success. Repeated words do no
// harm, since the bits are combined with OR.
bool ParseNotifyOn(std::string const& text, unsigned* on, std::string* why) {
  unsigned bits = 0;
  for (std::string const& word : SplitCommas(text)) {
    bool known = false;
    for (OnName const& each : kOnNames) {
      if (word == each.name) {
        bits |= each.bit;
        known = true;
      }
    }
    if (!known) {
      *why = "\"" + word + "\" is no happening (failure, missed, timed-out, recovered, success)";
      return false;
    }
  }
  if (bits == 0) {
    *why = "no happening given (failure, missed, timed-out, recovered, success)";
    return false;
  }
  *on = bits;
  return true;
}

// The words come out in the table's order, whatever order they were given in: "success,failure" is
// stored as "failure,success".
std::string NotifyOnText(unsigned on) {
  std::string text;
  for (OnName const& each : kOnNames) {
    if ((on & each.bit) != 0) text += (text.empty() ? "" : ",") + std::string(each.name);
  }
  return text;
}

// These words are also what is stored under "Kind"; changing one would make targets already stored
// read as being of no known kind.
char const* NotifyKindName(NotifyKind kind) {
  switch (kind) {
    case NotifyKind::kCommand: return "command";
    case NotifyKind::kWebhook: return "webhook";
    case NotifyKind::kPing: return "ping";
    case NotifyKind::kEmail: return "email";
  }
  return "command";
}

std::string NotifyNameProblem(std::string const& name) {
  if (name.empty()) return "a target's name cannot be empty";
  for (char const c : name) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, and names
    // with UTF-8 letters would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a target's name cannot hold a control character";
    }
    if (c == ',') return "a target's name cannot hold a comma";
  }
  return "";
}

// Returns the first problem found, or "" for none. WriteNotifyTarget does not call this, while
// ReadNotifyTargets does for each target that parsed, so a bad one that was written shows its
// problem when read.
std::string NotifyTargetProblem(NotifyTarget const& target) {
  std::string const named = NotifyNameProblem(target.name);
  if (!named.empty()) return named;
  if ((target.on & kOnEveryHappening) == 0) return "the target is told of no happening";
  switch (target.kind) {
    case NotifyKind::kCommand:
      if (target.command.empty() || target.command[0].empty()) return "no program to run";
      break;
    case NotifyKind::kWebhook:
    case NotifyKind::kPing: {
      // A clear URL is checked as given; a sealed one was when it was
      // sealed, and its shown form keeps the scheme.
      bool const clearUrl = !target.url.sealed;
      std::string const& url = clearUrl ? target.url.text : target.address;
      if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        return clearUrl ? "the URL is not http:// or https://"
                        : "the URL \"" + url + "\" is not http:// or https://";
      }
      if (clearUrl && HasLineEnd(url)) return "the URL holds a line end";
      break;
    }
    case NotifyKind::kEmail:
      // A comma would name a second recipient and a line end could start another header line in
      // the mail, so both are refused.
      if (target.address.empty() || target.address.find('@') == std::string::npos ||
          target.address.find_first_of("\r\n,") != std::string::npos) {
        return "\"" + target.address + "\" is not one mail address";
      }
      break;
  }
  for (NotifyHeader const& header : target.headers) {
    if (header.name.empty() || header.name.find(':') != std::string::npos ||
        HasLineEnd(header.name)) {
      return "the header \"" + header.name + "\" is not Name: value";
    }
    // A line end in the value would start a new header line in the request. A sealed value cannot
    // be looked into here.
    if (!header.value.sealed && HasLineEnd(header.value.text)) {
      return "the value of the header " + header.name + " holds a line end";
    }
  }
  return "";
}

// Works on a copy, so the caller's target keeps its clear secrets. The reason a sealing failed is
// dropped, and the caller gets kProfileBadArgument before anything in the profile has changed.
unsigned long WriteNotifyTarget(QProfile* profile, NotifyTarget const& given) {
  NotifyTarget target = given;
  std::string why;
  if (!SealNotifySecrets(&target, &why)) return kProfileBadArgument;
  std::vector<std::string> headers;
  for (NotifyHeader const& header : target.headers) {
    headers.push_back(header.name + ": " + header.value.text);
  }
  unsigned long const context = Context(profile);
  std::string const section = TargetSection(target.name);
  // The old section goes first, since a changed kind would leave its fields behind: a ping turned
  // into a command would keep its sealed address, which the reader prefers. For a new target there
  // is nothing to delete, which is fine.
  unsigned long status = profile->DeleteSection(section, context);
  if (status == kProfileNotFound) status = kProfileOk;
  // Each write runs only while status is ok, so the first failure is the one returned.
  if (status == kProfileOk) status = profile->PutString(section, kKind, NotifyKindName(target.kind), context);
  if (status == kProfileOk) status = profile->PutString(section, kOn, NotifyOnText(target.on), context);
  if (AddressIsSecret(target.kind)) {
    if (status == kProfileOk) status = profile->PutString(section, kSealedAddress, target.url.text, context);
    if (status == kProfileOk) {
      status = profile->PutString(section, kShownAddress, target.address, context);
    }
  } else if (status == kProfileOk && !target.address.empty()) {
    status = profile->PutString(section, kAddress, target.address, context);
  }
  if (status == kProfileOk) status = WriteList(profile, section + "\tCommand", target.command, context);
  if (status == kProfileOk) {
    status = WriteList(profile, section + "\t" + kSealedHeaders, headers, context);
  }
  if (status != kProfileOk) {
    profile->Flush();  // rolls the partial target back
    return status;
  }
  return profile->Flush();
}

// Unlike a write, removing a name that is not stored returns the store's status to the caller.
// Event lists that still name the target are not changed.
unsigned long RemoveNotifyTarget(QProfile* profile, std::string const& name) {
  unsigned long const status = profile->DeleteSection(TargetSection(name), Context(profile));
  if (status != kProfileOk) return status;
  return profile->Flush();
}

// Each section found yields a target, even one that cannot be used; its problem then says why.
// *targets is replaced only when the walk reached its end.
unsigned long ReadNotifyTargets(QProfile* profile, std::vector<NotifyTarget>* targets) {
  unsigned long const context = Context(profile);
  std::vector<NotifyTarget> read;
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(Root(), &name, &cursor, context);
  for (; status == kProfileOk; status = profile->GetNextSection(&name, &cursor, context)) {
    NotifyTarget target;
    target.name = name.Str();
    std::string const section = TargetSection(target.name);
    QString text;
    std::string kind;
    if (profile->GetString(section, kKind, &text, context) == kProfileOk) kind = text.Str();
    text.Empty();
    std::string on;
    if (profile->GetString(section, kOn, &text, context) == kProfileOk) on = text.Str();
    text.Empty();
    bool const known = KindOf(kind, &target.kind);
    if (profile->GetString(section, kAddress, &text, context) == kProfileOk) {
      target.address = text.Str();
    }
    text.Empty();
    // A sealed address wins over a clear one: the address read above is cleared and replaced by
    // the shown form. If that is missing, address stays empty and NotifyTargetProblem reports it.
    if (profile->GetString(section, kSealedAddress, &text, context) == kProfileOk) {
      target.url = NotifySecret{text.Str(), true};
      text.Empty();
      target.address.clear();
      if (profile->GetString(section, kShownAddress, &text, context) == kProfileOk) {
        target.address = text.Str();
      }
    } else if (known && AddressIsSecret(target.kind)) {
      std::string const clear = std::move(target.address);  // an earlier build's
      // The clear URL moves into url, unsealed, and address becomes its shown form. The next
      // WriteNotifyTarget seals it.
      SetSecretAddress(&target, clear);
    }
    target.command = ReadList(profile, section + "\tCommand", context);
    std::string why;
    bool headersRead = true;
    // Sealed and clear headers are stored as separate lists and joined here, sealed ones first. A
    // malformed line is left out but remembered, so the target gets a problem instead of silently
    // losing a header.
    for (bool const sealed : {true, false}) {
      for (std::string const& line :
           ReadList(profile, section + "\t" + (sealed ? kSealedHeaders : kHeaders), context)) {
        NotifyHeader header;
        if (!ParseNotifyHeader(line, &header)) {
          headersRead = false;
          continue;
        }
        header.value.sealed = sealed;
        target.headers.push_back(std::move(header));
      }
    }
    // The order matters: NotifyTargetProblem judges by the kind and by the happenings, so it runs
    // only once both have been read.
    if (!known) {
      target.problem = "a target of no known kind (\"" + kind + "\")";
    } else if (!ParseNotifyOn(on, &target.on, &why)) {
      target.problem = why;
    } else if (!headersRead) {
      target.problem = "a stored header is not Name: value";
    } else {
      target.problem = NotifyTargetProblem(target);
    }
    read.push_back(std::move(target));
  }
  // An end of list, or no root at all when no target was ever stored, is the normal way out.
  if (status != kProfileEndOfList && status != kProfileNotFound) return status;
  *targets = std::move(read);
  return kProfileOk;
}

// No stored list gives nullopt, which is different from an empty vector: that one comes from a
// stored list that names nobody.
std::optional<std::vector<std::string>> ReadEventNotify(QProfile* profile, unsigned long number) {
  QString text;
  if (profile->GetString(EventSection(number), kTargets, &text, Context(profile)) != kProfileOk) {
    return std::nullopt;
  }
  return SplitCommas(text.Str());
}

// The reverse of ReadEventNotify: nullopt deletes the event's section, and deleting one that is
// not there counts as done. Unlike WriteNotifyTarget this does not flush, so that is left to the
// caller.
unsigned long WriteEventNotify(QProfile* profile, unsigned long number,
                               std::optional<std::vector<std::string>> const& names) {
  unsigned long const context = Context(profile);
  std::string const section = EventSection(number);
  if (!names) {
    unsigned long const status = profile->DeleteSection(section, context);
    return status == kProfileNotFound ? kProfileOk : status;
  }
  std::string joined;
  // Joining without quoting can be undone by SplitCommas because NotifyNameProblem refuses names
  // that hold a comma.
  for (std::string const& name : *names) joined += (joined.empty() ? "" : ",") + name;
  return profile->PutString(section, kTargets, joined, context);
}

}  // namespace kjobs
