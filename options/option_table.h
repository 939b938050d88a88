// The table of an option set: one row per key the set writes into its own
// section, in the order of its Save, each with how its member is stored,
// the member, and the name a person gives it as a field
// (app/session_fields.h). The one table drives the set's Load and Save
// (LoadRows, SaveRows), its key list (option_keys.h) and the field names,
// so that a key is declared once.
//
// A derived set's table holds only its own keys; the generic set's are in
// the generic table. Rows of kTransformed (a secret kept through the
// password transform) are listed but not read or written by the loops: the
// set's own code stores them, after the other rows.
#ifndef KJOBS_OPTIONS_OPTION_TABLE_H_
#define KJOBS_OPTIONS_OPTION_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "options/yes_no_prompt.h"
#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "vocabulary/stored_keys.h"

class QSMEOptionsGeneric;
class QSMEOptions0001;
class QSMEOptions0002;
class QNMEOptionsQFS;

namespace kjobs {

enum class StoredForm {
  kText,         // GetString, PutString
  kSecret,       // a text stored as held (a digest): GetString, PutString
  kFlag,         // GetBool; PutLong in radix 10
  kYesNoPrompt,  // GetYesNoPrompt, PutYesNoPrompt
  kHex16,        // GetUShort and PutLong in radix 16
  kDec16,        // GetUShort and PutLong in radix 10
  kInt32,        // GetLong and PutLong in radix 10
  kTransformed,  // a secret through the password transform, stored by the set itself
};

static_assert(std::is_same_v<std::int32_t, int>, "flags and 32-bit numbers share a member type");

template <class Set>
struct OptionRow {
  char const* key;    // static storage
  StoredForm form;
  char const* field;  // the field's name
  QString Set::*text = nullptr;            // kText, kSecret, kTransformed
  int Set::*integer = nullptr;             // kFlag, kInt32
  YesNoPrompt Set::*answer = nullptr;      // kYesNoPrompt
  std::uint16_t Set::*number16 = nullptr;  // kHex16, kDec16

  constexpr OptionRow(char const* k, StoredForm f, char const* n, QString Set::*m)
      : key(k), form(f), field(n), text(m) {}
  constexpr OptionRow(char const* k, StoredForm f, char const* n, int Set::*m)
      : key(k), form(f), field(n), integer(m) {}
  constexpr OptionRow(char const* k, StoredForm f, char const* n, YesNoPrompt Set::*m)
      : key(k), form(f), field(n), answer(m) {}
  constexpr OptionRow(char const* k, StoredForm f, char const* n, std::uint16_t Set::*m)
      : key(k), form(f), field(n), number16(m) {}

  bool secret() const { return form == StoredForm::kSecret || form == StoredForm::kTransformed; }
};

// A table of static storage, in the order of the set's Save.
template <class Set>
struct OptionRows {
  OptionRow<Set> const* rows = nullptr;
  std::size_t count = 0;

  OptionRow<Set> const* begin() const { return rows; }
  OptionRow<Set> const* end() const { return rows + count; }
};

template <class Set, std::size_t N>
constexpr OptionRows<Set> RowsOf(OptionRow<Set> const (&rows)[N]) {
  return OptionRows<Set>{rows, N};
}

KJOBS_EXPORT OptionRows<QSMEOptionsGeneric> SmeGenericOptionRows();
KJOBS_EXPORT OptionRows<QSMEOptions0001> SmeOptions0001Rows();
KJOBS_EXPORT OptionRows<QSMEOptions0002> SmeOptions0002Rows();
KJOBS_EXPORT OptionRows<QNMEOptionsQFS> NmeQfsOptionRows();

// Reads one row's key into its member; a failed read leaves the member as
// it was. Returns the profile's status (kProfileOk for kTransformed, which
// is not read here).
template <class Set>
unsigned long LoadRow(QProfile* profile, unsigned long context, QString const& section,
                      OptionRow<Set> const& row, Set* set) {
  switch (row.form) {
    case StoredForm::kText:
    case StoredForm::kSecret:
      return profile->GetString(section, row.key, &(set->*row.text), context);
    case StoredForm::kFlag:
      return profile->GetBool(section, row.key, &(set->*row.integer), context);
    case StoredForm::kYesNoPrompt:
      return GetYesNoPrompt(profile, section, row.key, &(set->*row.answer), context);
    case StoredForm::kHex16:
      return profile->GetUShort(section, row.key, &(set->*row.number16), 16, context);
    case StoredForm::kDec16:
      return profile->GetUShort(section, row.key, &(set->*row.number16), 10, context);
    case StoredForm::kInt32: {
      long number = set->*row.integer;
      unsigned long const status = profile->GetLong(section, row.key, &number, 10, context);
      set->*row.integer = static_cast<std::int32_t>(number);
      return status;
    }
    case StoredForm::kTransformed:
      break;
  }
  return kProfileOk;
}

// Writes one row's member under its key (kTransformed: nothing); the
// profile's status.
template <class Set>
unsigned long SaveRow(QProfile* profile, unsigned long context, QString const& section,
                      OptionRow<Set> const& row, Set const& set) {
  switch (row.form) {
    case StoredForm::kText:
    case StoredForm::kSecret:
      return profile->PutString(section, row.key, set.*row.text, context);
    case StoredForm::kFlag:
    case StoredForm::kInt32:
      return profile->PutLong(section, row.key, set.*row.integer, 10, context);
    case StoredForm::kYesNoPrompt:
      return PutYesNoPrompt(profile, section, row.key, set.*row.answer, context);
    case StoredForm::kHex16:
      return profile->PutLong(section, row.key, set.*row.number16, 16, context);
    case StoredForm::kDec16:
      return profile->PutLong(section, row.key, set.*row.number16, 10, context);
    case StoredForm::kTransformed:
      break;
  }
  return kProfileOk;
}

// The key list of a table, for option_keys.h: built once, kept for the
// program's life.
template <class Set>
KeyTable KeysOfRows(OptionRows<Set> rows) {
  static std::vector<StoredKey> const keys = [rows] {
    std::vector<StoredKey> listed;
    for (OptionRow<Set> const& row : rows) listed.push_back({row.key, row.secret()});
    return listed;
  }();
  return KeyTable{keys.data(), keys.size()};
}

}  // namespace kjobs

#endif  // KJOBS_OPTIONS_OPTION_TABLE_H_
