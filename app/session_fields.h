// The fields of a session by name: the session's own members and the
// members of its four option sets, each under a name made of the words of
// its stored key ("Backup: Verify After Backup" is verify-after-backup),
// with the kind of value it holds. One table (session_fields.cpp) declares
// each field once: its name, its place, its kind and how it is read and set
// in a SessionBundle. A front end reads values as data (FieldValue) and
// words them itself.
//
// A name may stand in more than one place, and then names one value in all
// of them: the generic options live in the generic set and again in the
// generic part of the 0001 and 0002 sets, which all write the same "Generic"
// section; set-description and backup-set-password-option are keys of both
// numbered sets. Setting such a name sets it everywhere.
//
// Passwords and the encryption key are not set as fields: they have their
// own setters, and their fields (kSecretSet) say only whether one is set.
#ifndef KJOBS_APP_SESSION_FIELDS_H_
#define KJOBS_APP_SESSION_FIELDS_H_

#include <optional>
#include <string>
#include <vector>

#include "app/session_bundle.h"
#include "outside/export.h"

namespace kjobs {

// The parts of a session, in the order a session is shown.
enum class FieldGroup { kSession, kGeneric, kMedia, kSet, kRestore };

struct FieldGroupInfo {
  FieldGroup group;
  // The group's section below the session's, its levels joined by TAB
  // ("SME Options", TAB, "Generic"); empty for the session's own members.
  std::string section;
};
KJOBS_EXPORT std::vector<FieldGroupInfo> const& FieldGroups();

enum class FieldKind {
  kText,
  kFlag,       // no, yes (also 0, 1)
  kTriState,   // no, yes, prompt
  kInt32,      // signed decimal
  kHex16,      // 0 to 0xffff, shown in hexadecimal
  kDec16,      // 0 to 65535
  kHex32,      // 0 to 0xffffffff, shown in hexadecimal
  kOperation,  // backup, restore, compare
  kDevice,     // a device text (QDeviceAddress)
  kSecretSet,  // whether a secret is set: 0, 1 or kSecretSetUnreadable; read only
};

// A kSecretSet value: a secret is stored that this machine's key cannot read.
constexpr long long kSecretSetUnreadable = 2;

// The words of the kinds that take words, in the order of their numbers
// (kFlag: "no", "yes"); empty for the others.
KJOBS_EXPORT std::vector<std::string> FieldWords(FieldKind kind);

struct FieldInfo {
  std::string name;
  FieldGroup group;  // its first place
  FieldKind kind;
  bool settable;  // false for the kSecretSet fields
};

// The field called name, or nothing.
KJOBS_EXPORT std::optional<FieldInfo> FindField(std::string const& name);
// The names that can be set, each once, in the table's order.
KJOBS_EXPORT std::vector<std::string> SettableFieldNames();

// A field and a value it accepts, ready to apply.
struct FieldEdit {
  std::string field;
  long long number = 0;  // flags, tri-states, numbers, the operation
  std::string text;      // texts and the device text
};

// Reads text as a value of kind into *edit (number or text); false when
// kind does not take it. Words are read ignoring case; numbers of the hex
// kinds may be written after "0x".
KJOBS_EXPORT bool ParseFieldValue(FieldKind kind, std::string const& text, FieldEdit* edit);
// Sets the field in every place it stands; a field that cannot be set is
// left alone.
KJOBS_EXPORT void ApplyFieldEdit(FieldEdit const& edit, SessionBundle* bundle);

struct FieldValue {
  std::string name;
  FieldKind kind;
  long long number = 0;  // numeric kinds
  std::string text;      // kText, kDevice
};
// The fields of one group with their values, in the order their keys are
// stored.
KJOBS_EXPORT std::vector<FieldValue> ReadGroup(FieldGroup group, SessionBundle const& bundle);

// The device text of device: empty when it has no kind, the kind and path
// alone ("ospath:/home") when the rest is the default, else its stored form.
KJOBS_EXPORT std::string DeviceText(QDeviceAddress const& device);

}  // namespace kjobs

#endif  // KJOBS_APP_SESSION_FIELDS_H_
