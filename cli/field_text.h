// The fields of a session (app/session_fields.h) as a person types and reads
// them: FIELD=VALUE read into an edit, with messages that list what would be
// accepted, and each value as `show` prints it (`show --json` is
// app/json_documents.h SessionDocument).
#ifndef KJOBS_CLI_FIELD_TEXT_H_
#define KJOBS_CLI_FIELD_TEXT_H_

#include <string>
#include <vector>

#include "app/session_fields.h"
#include "cli/outcome.h"

namespace kjobs {

// A group as `show` heads it: its title ("SME Options / Generic").
struct ShownGroup {
  FieldGroup group;
  std::string title;
};
std::vector<ShownGroup> const& ShownGroups();

// Reads "FIELD=VALUE". An unknown field, a field that cannot be set this way
// and a value the field does not take are usage errors whose message lists
// what would be accepted.
Outcome ParseFieldEdit(std::string const& assignment, FieldEdit* edit);
// Reads a device text as the device field takes it.
Outcome ParseDevice(std::string const& text, FieldEdit* edit);

struct ShownField {
  std::string name;
  std::string text;  // the value as `show` prints it and `set` takes it
};
// The fields of one group with their values.
std::vector<ShownField> ShowGroup(FieldGroup group, SessionBundle const& bundle);

}  // namespace kjobs

#endif  // KJOBS_CLI_FIELD_TEXT_H_
