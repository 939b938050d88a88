// The fields of a session as a person names them on the command line and
// reads them in `show`: the session's own members and the members of its
// four option sets, each under a name made of the words of its stored key
// ("Backup: Verify After Backup" is verify-after-backup).
//
// A name may stand in more than one place, and then names one value in all
// of them: the generic options live in the generic set and again in the
// generic part of the 0001 and 0002 sets, which all write the same "Generic"
// section; set-description and backup-set-password-option are keys of both
// numbered sets. Setting such a name sets it everywhere.
//
// Passwords and the encryption key are not fields: they are set through
// their own options and shown only as whether they are set.
#ifndef KJOBS_CLI_SESSION_FIELDS_H_
#define KJOBS_CLI_SESSION_FIELDS_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/outcome.h"
#include "cli/session_bundle.h"

namespace kjobs {

// The parts of a session, in the order `show` prints them.
enum class FieldGroup { kSession, kGeneric, kMedia, kSet, kRestore };

struct FieldGroupInfo {
  FieldGroup group;
  std::string title;    // "SME Options / Generic": the section below the session's
  std::string jsonKey;  // "generic"
};
std::vector<FieldGroupInfo> const& FieldGroups();

// A FIELD=VALUE that names a field and a value it accepts, ready to apply.
struct FieldEdit {
  std::string field;
  long long number = 0;  // flags, tri-states, numbers, the operation
  std::string text;      // texts and the device text
};

// Reads "FIELD=VALUE". An unknown field, a field that cannot be set this way
// and a value the field does not take are usage errors whose message lists
// what would be accepted.
Outcome ParseFieldEdit(std::string const& assignment, FieldEdit* edit);
// Reads a device text as the device field takes it.
Outcome ParseDevice(std::string const& text, FieldEdit* edit);
// Sets the field in every place it stands.
void ApplyFieldEdit(FieldEdit const& edit, SessionBundle* bundle);

// The device text of device as `show` prints it: empty when it has no kind,
// the kind and path alone ("ospath:/home") when the rest is the default.
std::string DeviceText(QDeviceAddress const& device);

struct ShownField {
  std::string name;
  std::string text;             // the value as `show` prints it and `set` takes it
  nlohmann::ordered_json json;  // the value as `show --json` gives it
};
// The fields of one group with their values.
std::vector<ShownField> ShowGroup(FieldGroup group, SessionBundle const& bundle);

}  // namespace kjobs

#endif  // KJOBS_CLI_SESSION_FIELDS_H_
