// The field table: one row per (name, place) with the kind of value it holds
// and how to read and set it in a SessionBundle. The session's own members
// are listed here; the rows of the four option sets come from the sets'
// tables (options/option_table.h), each in the order its keys are stored.
#include "app/session_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <type_traits>

#include "options/drop_in_section.h"
#include "options/option_table.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

namespace {

using Kind = FieldKind;

// Lets callers look up, parse, read and set a session's values by field name. MakeFields builds
// one constant list of getter and setter pairs, which Fields creates on first use and every lookup
// scans in order. An edit starts as text: ParseFieldValue checks it against the kind and fills a
// FieldEdit, then ApplyFieldEdit hands that to the setter of each row with the name. The setters
// cast and index without checking, so they depend on that earlier parse. ReadGroup goes the other
// way, from bundle to FieldValue.
struct Field {
  std::string name;
  FieldGroup group;
  Kind kind;
  // Reads the value: numeric kinds into *number, text kinds into *text.
  std::function<void(SessionBundle const&, long long* number, std::string* text)> get;
  // Sets the value in every place the row stands for; empty for a field
  // that is only shown.
  std::function<void(SessionBundle*, FieldEdit const&)> set;
};

// --- The session's own members -------------------------------------------------

template <typename T>
void ReadMember(T const& member, long long* number, std::string* text) {
  // The branch not taken is discarded at compile time, so a QString member never meets the cast to
  // a number.
  if constexpr (std::is_same_v<T, QString>) {
    *text = member.Str();
  } else {
    *number = static_cast<long long>(member);
  }
}

// The cast narrows without a check. The value fits because ParseFieldValue bounds it by the
// field's kind, so a row's kind must suit the type of its member.
template <typename T>
void WriteMember(T* member, FieldEdit const& edit) {
  if constexpr (std::is_same_v<T, QString>) {
    *member = edit.text.c_str();
  } else {
    *member = static_cast<T>(edit.number);
  }
}

// The member pointer is a template argument, so each instantiation is a plain function that a
// table row can name without a capture.
template <auto Member>
void GetSession(SessionBundle const& b, long long* n, std::string* t) {
  ReadMember(b.session.*Member, n, t);
}
template <auto Member>
void SetSession(SessionBundle* b, FieldEdit const& e) {
  WriteMember(&(b->session.*Member), e);
}

QString StockText(unsigned int id) {
  QString text;
  GetStockProfileString(&text, id);
  return text;
}

// A session type that is neither restore nor compare reads as a backup, so the number is a valid
// index into kOperationWords.
void GetOperation(SessionBundle const& b, long long* n, std::string*) {
  SessionType const type = b.session.sessionType;
  *n = type == kRestoreSession || type == kCompareSession ? type : kBackupSession;
}
// The type and its stored text change together, so the two stay in step. The number indexes kTexts
// directly and must be 0 to 2: "restore" parses to 1, which picks kStockRestore. kTexts,
// kOperationWords and SessionType must therefore keep the same order.
void SetOperation(SessionBundle* b, FieldEdit const& e) {
  static constexpr unsigned int kTexts[] = {kStockBackup, kStockRestore, kStockCompare};
  b->session.sessionType = static_cast<SessionType>(e.number);
  b->session.operationText = StockText(kTexts[e.number]);
}

void GetDevice(SessionBundle const& b, long long*, std::string* t) {
  *t = DeviceText(b.session.device);
}
void SetDevice(SessionBundle* b, FieldEdit const& e) {
  // Read into a fresh address, so that no item of the old one survives.
  QDeviceAddress parsed;
  // Empty text skips the parse and leaves the default address, which is how an edit clears the
  // device.
  if (!e.text.empty()) parsed.Parse(QString(e.text));
  QDeviceAddress& device = b->session.device;
  device.kind = parsed.kind;
  device.location = parsed.location;
  device.extra = parsed.extra;
  device.number = parsed.number;
}

void GetBackupType(SessionBundle const& b, long long* n, std::string*) {
  *n = b.session.backupType;
}
void SetBackupType(SessionBundle* b, FieldEdit const& e) {
  // Goes through the session's own setter with a default node handle, where the plain members are
  // simply assigned.
  b->session.SetBackupType(static_cast<long>(e.number), CatalogNodeHandle());
}

// --- The rows of an option set's table ---------------------------------------------

Kind KindOf(StoredForm form) {
  switch (form) {
    case StoredForm::kText:
      return Kind::kText;
    case StoredForm::kFlag:
      return Kind::kFlag;
    case StoredForm::kYesNoPrompt:
      return Kind::kTriState;
    case StoredForm::kHex16:
      return Kind::kHex16;
    case StoredForm::kDec16:
      return Kind::kDec16;
    case StoredForm::kInt32:
      return Kind::kInt32;
    case StoredForm::kSecret:
    case StoredForm::kTransformed:
      break;
  }
  // Both secret forms end here. AddRows gives a kSecretSet row no setter, which is what makes
  // these fields read only.
  return Kind::kSecretSet;
}

// The row's form decides which of its member pointers is followed, so a form must go with the
// pointer its row fills in. WriteRow pairs them the same way, and a new form needs a case in both
// and in KindOf.
template <class Set>
void ReadRow(OptionRow<Set> const& row, Set const& set, long long* number, std::string* text) {
  switch (row.form) {
    case StoredForm::kText:
      *text = (set.*row.text).Str();
      break;
    // Only whether the secret is empty is reported; its text is not copied out.
    case StoredForm::kSecret:
    case StoredForm::kTransformed:
      *number = (set.*row.text).IsEmpty() ? 0 : 1;
      break;
    case StoredForm::kFlag:
    case StoredForm::kInt32:
      *number = set.*row.integer;
      break;
    case StoredForm::kYesNoPrompt:
      *number = set.*row.answer;
      break;
    case StoredForm::kHex16:
    case StoredForm::kDec16:
      *number = set.*row.number16;
      break;
  }
}

template <class Set>
void WriteRow(OptionRow<Set> const& row, Set* set, FieldEdit const& edit) {
  switch (row.form) {
    case StoredForm::kText:
      set->*row.text = edit.text.c_str();
      break;
    case StoredForm::kFlag:
    case StoredForm::kInt32:
      set->*row.integer = static_cast<int>(edit.number);
      break;
    case StoredForm::kYesNoPrompt:
      set->*row.answer = static_cast<YesNoPrompt>(edit.number);
      break;
    case StoredForm::kHex16:
    case StoredForm::kDec16:
      // KindOf maps both 16-bit forms to kinds that ParseFieldValue limits to 0 to 0xFFFF, so a
      // parsed number loses nothing here.
      set->*row.number16 = static_cast<std::uint16_t>(edit.number);
      break;
    case StoredForm::kSecret:
    case StoredForm::kTransformed:
      break;  // set through the secrets' own setters
  }
}

// A set of the bundle: the one read, and every one a row is set in (the
// generic options stand in the generic set and in the numbered sets).
template <class Set>
struct Places {
  std::function<Set const&(SessionBundle const&)> read;
  std::vector<std::function<Set*(SessionBundle*)>> written;
  // Whether the set's transformed secret is stored but cannot be read here.
  std::function<bool(SessionBundle const&)> unreadable;
};

// Appends one field for each row, in the rows' order. The lambdas copy row and places because the
// fields outlive both: the Places objects are locals of MakeFields.
template <class Set>
void AddRows(FieldGroup group, OptionRows<Set> rows, Places<Set> const& places,
             std::vector<Field>* fields) {
  for (OptionRow<Set> const& row : rows) {
    Field field{row.field, group, KindOf(row.form), nullptr, nullptr};
    field.get = [row, places](SessionBundle const& b, long long* n, std::string* t) {
      ReadRow(row, places.read(b), n, t);
      // Runs after ReadRow so that 2 replaces its 0 or 1. The test of places.unreadable itself is
      // needed because the generic and restore sets leave it empty, and calling an empty
      // std::function throws.
      if (row.form == StoredForm::kTransformed && places.unreadable && places.unreadable(b)) {
        *n = kSecretSetUnreadable;
      }
    };
    if (field.kind != Kind::kSecretSet) {
      field.set = [row, places](SessionBundle* b, FieldEdit const& e) {
        for (auto const& place : places.written) WriteRow(row, place(b), e);
      };
    }
    fields->push_back(std::move(field));
  }
}

using G = FieldGroup;
using S = QSession;
using Generic = QSMEOptionsGeneric;

// The order of the rows matters: ReadGroup and SettableFieldNames list in it, and FindField
// answers with the first row of a name.
std::vector<Field> MakeFields() {
  std::vector<Field> fields = {
      {"operation", G::kSession, Kind::kOperation, GetOperation, SetOperation},
      {"device", G::kSession, Kind::kDevice, GetDevice, SetDevice},
      {"backup-type", G::kSession, Kind::kInt32, GetBackupType, SetBackupType},
      {"rotation-family", G::kSession, Kind::kText, GetSession<&S::rotationFamily>,
       SetSession<&S::rotationFamily>},
      {"rotation-set", G::kSession, Kind::kText, GetSession<&S::rotationSet>,
       SetSession<&S::rotationSet>},
      {"template", G::kSession, Kind::kFlag, GetSession<&S::templateFlag>,
       SetSession<&S::templateFlag>},
      {"report-flags", G::kSession, Kind::kHex32, GetSession<&S::reportFlags>,
       SetSession<&S::reportFlags>},
      {"unattended-operation", G::kSession, Kind::kFlag, GetSession<&S::unattendedFlag>,
       SetSession<&S::unattendedFlag>},
      {"sme-id", G::kSession, Kind::kHex32, GetSession<&S::smeId>, SetSession<&S::smeId>},
      {"hidden", G::kSession, Kind::kFlag, GetSession<&S::hiddenFlag>, SetSession<&S::hiddenFlag>},
      {"backup-catalog", G::kSession, Kind::kFlag, GetSession<&S::backupCatalogFlag>,
       SetSession<&S::backupCatalogFlag>},
  };
  Places<Generic> generic;
  // The return type is spelled out because a deduced one would drop the reference and return a
  // copy, leaving the caller a reference to a temporary.
  generic.read = [](SessionBundle const& b) -> Generic const& { return b.generic; };
  // One generic edit writes three objects: the generic set and the Generic part of both numbered
  // sets. Reading takes b.generic alone, so a place left out here would keep an old value that no
  // generic field shows.
  generic.written = {[](SessionBundle* b) -> Generic* { return &b->generic; },
                     [](SessionBundle* b) -> Generic* { return &b->media; },
                     [](SessionBundle* b) -> Generic* { return &b->set; }};
  AddRows(G::kGeneric, SmeGenericOptionRows(), generic, &fields);

  Places<QSMEOptions0001> media;
  media.read = [](SessionBundle const& b) -> QSMEOptions0001 const& { return b.media; };
  media.written = {[](SessionBundle* b) { return &b->media; }};
  media.unreadable = [](SessionBundle const& b) { return b.EncryptionKeyUnreadable(); };
  AddRows(G::kMedia, SmeOptions0001Rows(), media, &fields);

  Places<QSMEOptions0002> set;
  set.read = [](SessionBundle const& b) -> QSMEOptions0002 const& { return b.set; };
  set.written = {[](SessionBundle* b) { return &b->set; }};
  set.unreadable = [](SessionBundle const& b) { return b.BackupSetPasswordUnreadable(); };
  AddRows(G::kSet, SmeOptions0002Rows(), set, &fields);

  Places<QNMEOptionsQFS> restore;
  restore.read = [](SessionBundle const& b) -> QNMEOptionsQFS const& { return b.restore; };
  restore.written = {[](SessionBundle* b) { return &b->restore; }};
  AddRows(G::kRestore, NmeQfsOptionRows(), restore, &fields);
  return fields;
}

// The table is built on the first call and shared by every later one; it holds no session's data,
// as the bundle is passed to each getter and setter.
std::vector<Field> const& Fields() {
  static std::vector<Field> const kFields = MakeFields();
  return kFields;
}

// --- Values as text ---------------------------------------------------------

char const* const kTriStateWords[] = {"no", "yes", "prompt"};
char const* const kOperationWords[] = {"backup", "restore", "compare"};

// The step through unsigned char is needed because tolower is undefined for negative char values
// other than EOF.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index of text among words, ignoring case; -1 when it is none of them.
int WordIndex(std::string const& text, char const* const* words, int count) {
  // Only the text is lowered, so the words in the tables must be lower case themselves.
  std::string const lower = Lower(text);
  for (int i = 0; i < count; ++i) {
    if (lower == words[i]) return i;
  }
  return -1;
}

// A whole number written in decimal, or in hexadecimal after "0x" when
// hexAllowed, within [low, high].
bool ParseNumber(std::string const& text, bool hexAllowed, long long low, long long high,
                 long long* value) {
  // "0x1F" gives the digits "1F" and the value 31. Without the prefix a number is decimal even for
  // the hex kinds, so "10" is ten. A bare "0x" is too short to count as hex and fails below, where
  // the decimal read stops at the x.
  bool const hex =
      hexAllowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string const digits = hex ? text.substr(2) : text;
  // strtoll would skip leading blanks and read an empty string as 0, so both are refused first.
  if (digits.empty() || std::isspace(static_cast<unsigned char>(digits[0]))) return false;
  // strtoll takes a sign in base 16 too, which would let "0x-1" through.
  if (hex && (digits[0] == '-' || digits[0] == '+')) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an earlier error would
  // otherwise look like one of this number.
  errno = 0;
  char* end = nullptr;
  long long const parsed = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

}  // namespace

std::vector<std::string> FieldWords(FieldKind kind) {
  switch (kind) {
    case Kind::kFlag:
      return {"no", "yes"};
    case Kind::kTriState:
      return {std::begin(kTriStateWords), std::end(kTriStateWords)};
    case Kind::kOperation:
      return {std::begin(kOperationWords), std::end(kOperationWords)};
    default:
      return {};
  }
}

// Fills number or text according to the kind and leaves edit->field to the caller. Use the edit
// only after true: an unknown tri-state or operation word leaves number at -1.
bool ParseFieldValue(FieldKind kind, std::string const& text, FieldEdit* edit) {
  switch (kind) {
    case Kind::kText:
      edit->text = text;
      return true;
    case Kind::kFlag: {
      static char const* const kWords[] = {"no", "yes", "0", "1"};
      int const index = WordIndex(text, kWords, 4);
      if (index < 0) return false;
      // The words alternate between no and yes, so the remainder is the flag: "yes" at 1 and "1"
      // at 3 give 1, "no" at 0 and "0" at 2 give 0.
      edit->number = index % 2;
      return true;
    }
    case Kind::kTriState:
      edit->number = WordIndex(text, kTriStateWords, 3);
      return edit->number >= 0;
    case Kind::kOperation:
      edit->number = WordIndex(text, kOperationWords, 3);
      return edit->number >= 0;
    case Kind::kInt32:
      return ParseNumber(text, false, -2147483648LL, 2147483647LL, &edit->number);
    case Kind::kHex16:
      return ParseNumber(text, true, 0, 0xFFFF, &edit->number);
    case Kind::kDec16:
      return ParseNumber(text, false, 0, 0xFFFF, &edit->number);
    case Kind::kHex32:
      return ParseNumber(text, true, 0, 0xFFFFFFFFLL, &edit->number);
    case Kind::kDevice: {
      if (text.empty()) {
        edit->text.clear();
        return true;
      }
      // Parsed only to check it; the text is kept and SetDevice parses it again when the edit is
      // applied.
      QDeviceAddress device;
      if (!device.Parse(QString(text))) return false;
      edit->text = text;
      return true;
    }
    case Kind::kSecretSet:
      break;
  }
  return false;
}

namespace {

// "SME Options", TAB, "Generic": the drop-in section of family and number
// below a session's section.
std::string DropInBelowSession(long family, unsigned long number, int complete,
                               char const* level) {
  // In "Session", TAB, TAB, "SME Options", TAB, "Generic" the tabs stand at 7 and 8, so the text
  // from 9 on is kept. level is then appended, as the restore group does with "QFS".
  std::string const section = GetDropInSection(QString(""), family, number, complete).Str();
  // "Session", TAB, the empty name, TAB: two levels to drop.
  return section.substr(section.find('\t', section.find('\t') + 1) + 1) + level;
}

}  // namespace

std::string DeviceText(QDeviceAddress const& device) {
  if (device.kind.IsEmpty()) return "";
  // A path alone ("ospath:/home"), as it is typed, when it reads back as the
  // same address: the stored form adds only a number of none and no extra.
  std::string const brief = device.kind.Str() + ":" + device.location.Str();
  // The short form is used only if parsing it gives the same address back, so that text shown here
  // can be typed in again. A number, an extra or a location that reads differently falls through
  // to the stored form.
  QDeviceAddress reread;
  if (device.number == QDeviceAddress::kNoNumber && device.extra.IsEmpty() &&
      reread.Parse(QString(brief)) && reread.kind == device.kind &&
      reread.location == device.location && reread.extra.IsEmpty() &&
      reread.number == QDeviceAddress::kNoNumber) {
    return brief;
  }
  QString text;
  device.Write(&text);
  return text.Str();
}

std::vector<FieldGroupInfo> const& FieldGroups() {
  static std::vector<FieldGroupInfo> const kGroups = {
      {FieldGroup::kSession, ""},
      {FieldGroup::kGeneric, DropInBelowSession(kStockSmeOptions, 0, 1, "")},
      {FieldGroup::kMedia, DropInBelowSession(kStockSmeOptions, 1, 1, "")},
      {FieldGroup::kSet, DropInBelowSession(kStockSmeOptions, 2, 1, "")},
      {FieldGroup::kRestore, DropInBelowSession(kStockNmeOptions, 0, 0, "QFS")},
  };
  return kGroups;
}

// For a name in several places this is the first row, so set-description, a key of both numbered
// sets, reports kMedia.
std::optional<FieldInfo> FindField(std::string const& name) {
  for (Field const& field : Fields()) {
    if (name == field.name) return FieldInfo{field.name, field.group, field.kind, static_cast<bool>(field.set)};
  }
  return std::nullopt;
}

std::vector<std::string> SettableFieldNames() {
  std::vector<std::string> names;
  std::set<std::string> listed;
  for (Field const& field : Fields()) {
    // insert reports false for a name already listed, which keeps the first position of a name
    // with several rows.
    if (field.set && listed.insert(field.name).second) {
      names.push_back(field.name);
    }
  }
  return names;
}

void ApplyFieldEdit(FieldEdit const& edit, SessionBundle* bundle) {
  // The loop does not stop at the first match, because a name such as set-description has a row in
  // each numbered set. An unknown name matches nothing and changes nothing.
  for (Field const& field : Fields()) {
    if (edit.field == field.name && field.set) field.set(bundle, edit);
  }
}

std::vector<FieldValue> ReadGroup(FieldGroup group, SessionBundle const& bundle) {
  std::vector<FieldValue> values;
  for (Field const& field : Fields()) {
    if (field.group != group) continue;
    // The getter writes only the number or the text, so the other keeps the empty value given
    // here.
    FieldValue value{field.name, field.kind, 0, {}};
    field.get(bundle, &value.number, &value.text);
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace kjobs
