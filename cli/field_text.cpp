// The words of the session's fields: what each kind expects, how each value
// is shown, and FIELD=VALUE read through the layer's field table.
#include "cli/field_text.h"

#include <cstdio>

#include "cli/input_text.h"
#include "cli/nearest.h"

namespace kjobs {

namespace {

// Translates between the text an operator reads or types and the typed fields of a session. Going
// in, ParseFieldEdit splits an assignment, looks its name up in the field table and has the value
// parsed by the field's kind; going out, ShowGroup reads a group's values and Show words each one.
// Names, sections and kinds come from the table, while the wording by kind is fixed in Expected
// and Show, so a new kind needs a case in both.
char const* Expected(FieldKind kind) {
  switch (kind) {
    case FieldKind::kFlag:
      return "yes or no";
    case FieldKind::kTriState:
      return "no, yes or prompt";
    case FieldKind::kInt32:
      return "a whole number from -2147483648 to 2147483647";
    case FieldKind::kHex16:
      return "a number from 0 to 0xffff (decimal, or hexadecimal after 0x)";
    case FieldKind::kDec16:
      return "a whole number from 0 to 65535";
    case FieldKind::kHex32:
      return "a number from 0 to 0xffffffff (decimal, or hexadecimal after 0x)";
    case FieldKind::kOperation:
      return "backup, restore or compare";
    case FieldKind::kDevice:
      return "ospath:PATH[|NUMBER|EXTRA], device:NUMBER|LOCATION|EXTRA, or nothing";
    case FieldKind::kText:
    case FieldKind::kSecretSet:
      break;
  }
  return "a text";
}

std::string SettableNames() {
  std::string names;
  for (std::string const& name : SettableFieldNames()) names += (names.empty() ? "" : ", ") + name;
  return names;
}

ShownField Show(FieldValue const& value) {
  ShownField shown{value.name, {}};
  long long const number = value.number;
  switch (value.kind) {
    case FieldKind::kText:
    case FieldKind::kDevice:
      shown.text = value.text;
      break;
    case FieldKind::kFlag:
      shown.text = number != 0 ? "yes" : "no";
      break;
    case FieldKind::kSecretSet:
      // Only the state of the secret is worded here; value.text is not used for this kind.
      shown.text = number == kSecretSetUnreadable ? "set, cannot be read with this machine's key"
                   : number != 0                  ? "yes"
                                                  : "no";
      break;
    case FieldKind::kTriState:
    case FieldKind::kOperation: {
      // A value outside the words is shown as its number.
      std::vector<std::string> const words = FieldWords(value.kind);
      // With three words, 0 to 2 pick a word, while 3 or -1 is printed as digits.
      shown.text = number >= 0 && static_cast<std::size_t>(number) < words.size()
                       ? words[static_cast<std::size_t>(number)]
                       : std::to_string(number);
      break;
    }
    case FieldKind::kHex16:
    case FieldKind::kHex32: {
      // Room for the longest case: "0x", 16 digits and the closing zero make 19 characters. 255 is
      // shown as 0xff.
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "0x%llx", number);
      shown.text = buffer;
      break;
    }
    case FieldKind::kInt32:
    case FieldKind::kDec16:
      shown.text = std::to_string(number);
      break;
  }
  return shown;
}

// "SME Options / Generic": the section below the session's, " / " between
// its levels.
std::string Title(std::string section) {
  // Each search resumes where the last replacement began, which is enough because the inserted
  // text holds no tab: "A\tB\tC" becomes "A / B / C".
  for (std::size_t at = section.find('\t'); at != std::string::npos; at = section.find('\t', at)) {
    section.replace(at, 1, " / ");
  }
  return section;
}

}  // namespace

std::vector<ShownGroup> const& ShownGroups() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static std::vector<ShownGroup> const kGroups = [] {
    std::vector<ShownGroup> groups;
    for (FieldGroupInfo const& info : FieldGroups()) {
      groups.push_back(
          {info.group, info.group == FieldGroup::kSession ? "Session" : Title(info.section)});
    }
    return groups;
  }();
  return kGroups;
}

// *edit is written only when every check has passed; a refused assignment leaves it as it was.
Outcome ParseFieldEdit(std::string const& assignment, FieldEdit* edit) {
  std::size_t const equals = assignment.find('=');
  // An empty name, as in "=x", is refused along with a missing '='. The split is at the first '=',
  // so a value may contain others.
  if (equals == std::string::npos || equals == 0) {
    return Failure(Status::kUsage,
                   "expected FIELD=VALUE, not \"" + assignment + "\"; fields: " + SettableNames());
  }
  std::string const name = assignment.substr(0, equals);
  std::string const value = assignment.substr(equals + 1);
  std::optional<FieldInfo> const field = FindField(name);
  if (!field) {
    std::string const near = kjobs::DidYouMean(name, SettableFieldNames());
    // A close match supplies the rest of the message; without one, all the settable names are
    // listed.
    return Failure(Status::kUsage, "unknown field \"" + name + "\"" +
                                       (near.empty() ? "; fields: " + SettableNames() : near));
  }
  if (!field->settable) {
    // Relies on every field that is not settable having a name that ends in "-set": "foo-set"
    // leads to --foo. A name without that ending would lose four characters of its own.
    std::string option = name.substr(0, name.size() - 4);  // without "-set"
    return Failure(Status::kUsage, name + " is not set with FIELD=VALUE; use --" + option +
                                       ", which reads it from standard input");
  }
  Outcome const oneLine = kjobs::CheckLineValue("the value of " + name, value);
  if (!oneLine.ok()) return oneLine;
  FieldEdit parsed;
  parsed.field = name;
  // Parsing goes into a local edit, so a value that fails halfway does not reach the caller.
  if (!ParseFieldValue(field->kind, value, &parsed)) {
    return Failure(Status::kUsage, "invalid value \"" + value + "\" for " + name + "; expected " +
                                       Expected(field->kind));
  }
  *edit = parsed;
  return Success();
}

// Goes through the same checks as a typed "device=..." assignment. A '=' inside the text survives,
// because the one added here comes first.
Outcome ParseDevice(std::string const& text, FieldEdit* edit) {
  return ParseFieldEdit("device=" + text, edit);
}

// The fields keep the order in which ReadGroup gives them.
std::vector<ShownField> ShowGroup(FieldGroup group, SessionBundle const& bundle) {
  std::vector<ShownField> shown;
  for (FieldValue const& value : ReadGroup(group, bundle)) shown.push_back(Show(value));
  return shown;
}

}  // namespace kjobs
