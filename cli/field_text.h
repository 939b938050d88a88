// The fields of a session (app/session_fields.h) as a person types and reads
// them: FIELD=VALUE read into an edit, with messages that list what would be
// accepted, and each value as `show` prints it and `show --json` gives it.
#ifndef KJOBS_CLI_FIELD_TEXT_H_
#define KJOBS_CLI_FIELD_TEXT_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session_fields.h"
#include "cli/outcome.h"

namespace kjobs {

// A group as `show` heads it: its title ("SME Options / Generic") and its
// key in `show --json` ("sme-generic").
struct ShownGroup {
  FieldGroup group;
  std::string title;
  std::string jsonKey;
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
  std::string text;             // the value as `show` prints it and `set` takes it
  nlohmann::ordered_json json;  // the value as `show --json` gives it
};
// The fields of one group with their values.
std::vector<ShownField> ShowGroup(FieldGroup group, SessionBundle const& bundle);

}  // namespace kjobs

#endif  // KJOBS_CLI_FIELD_TEXT_H_
