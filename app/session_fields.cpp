// The field table: one row per (name, place) with the kind of value it holds
// and how to read and set it in a SessionBundle. Rows of one group are in
// the order in which their keys are stored.
#include "app/session_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <set>
#include <optional>
#include <type_traits>

#include "options/drop_in_section.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

namespace {

using Kind = FieldKind;

struct Field {
  char const* name;
  FieldGroup group;
  Kind kind;
  // Reads the value: numeric kinds into *number, text kinds into *text.
  void (*get)(SessionBundle const&, long long* number, std::string* text);
  // Sets the value in this place; null for a field that is only shown.
  void (*set)(SessionBundle*, FieldEdit const&);
};

// --- Reading and writing one member of any type ---------------------------

template <typename T>
void ReadMember(T const& member, long long* number, std::string* text) {
  if constexpr (std::is_same_v<T, QString>) {
    *text = member.Str();
  } else {
    *number = static_cast<long long>(member);
  }
}

template <typename T>
void WriteMember(T* member, FieldEdit const& edit) {
  if constexpr (std::is_same_v<T, QString>) {
    *member = edit.text.c_str();
  } else {
    *member = static_cast<T>(edit.number);
  }
}

// Members of the session, of the generic options (which stand in all three
// SME sets), of the 0001 set, of the 0002 set and of the QFS set.
template <auto Member>
void GetSession(SessionBundle const& b, long long* n, std::string* t) {
  ReadMember(b.session.*Member, n, t);
}
template <auto Member>
void SetSession(SessionBundle* b, FieldEdit const& e) {
  WriteMember(&(b->session.*Member), e);
}
template <auto Member>
void GetGeneric(SessionBundle const& b, long long* n, std::string* t) {
  ReadMember(b.generic.*Member, n, t);
}
template <auto Member>
void SetGeneric(SessionBundle* b, FieldEdit const& e) {
  WriteMember(&(b->generic.*Member), e);
  WriteMember(&(b->media.*Member), e);
  WriteMember(&(b->set.*Member), e);
}
template <auto Member>
void GetMedia(SessionBundle const& b, long long* n, std::string* t) {
  ReadMember(b.media.*Member, n, t);
}
template <auto Member>
void SetMedia(SessionBundle* b, FieldEdit const& e) {
  WriteMember(&(b->media.*Member), e);
}
template <auto Member>
void GetSet(SessionBundle const& b, long long* n, std::string* t) {
  ReadMember(b.set.*Member, n, t);
}
template <auto Member>
void SetSet(SessionBundle* b, FieldEdit const& e) {
  WriteMember(&(b->set.*Member), e);
}
template <auto Member>
void GetRestore(SessionBundle const& b, long long* n, std::string* t) {
  ReadMember(b.restore.*Member, n, t);
}
template <auto Member>
void SetRestore(SessionBundle* b, FieldEdit const& e) {
  WriteMember(&(b->restore.*Member), e);
}

// --- Members with more to them ----------------------------------------------

QString StockText(unsigned int id) {
  QString text;
  GetStockProfileString(&text, id);
  return text;
}

void GetOperation(SessionBundle const& b, long long* n, std::string*) {
  SessionType const type = b.session.sessionType;
  *n = type == kRestoreSession || type == kCompareSession ? type : kBackupSession;
}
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
  b->session.SetBackupType(static_cast<long>(e.number), CatalogNodeHandle());
}

void GetMediaPasswordSet(SessionBundle const& b, long long* n, std::string*) {
  *n = !b.media.mediaPasswordDigest.IsEmpty();
}
void GetMediaBackupSetPasswordSet(SessionBundle const& b, long long* n, std::string*) {
  *n = !b.media.backupSetPasswordDigest.IsEmpty();
}
// A secret that is stored but cannot be read here shows as kSetUnreadable.
void GetEncryptionKeySet(SessionBundle const& b, long long* n, std::string*) {
  *n = b.EncryptionKeyUnreadable() ? kSecretSetUnreadable : !b.media.encryptionKey.IsEmpty();
}
void GetSetBackupSetPasswordSet(SessionBundle const& b, long long* n, std::string*) {
  *n = b.BackupSetPasswordUnreadable() ? kSecretSetUnreadable : !b.set.backupSetPassword.IsEmpty();
}

using G = FieldGroup;
using S = QSession;
using Generic = QSMEOptionsGeneric;

std::vector<Field> const& Fields() {
  static std::vector<Field> const kFields = {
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

      {"overwrite-rotation-set", G::kGeneric, Kind::kTriState,
       GetGeneric<&Generic::overwriteRotationSet>, SetGeneric<&Generic::overwriteRotationSet>},
      {"overwrite-media", G::kGeneric, Kind::kTriState, GetGeneric<&Generic::overwriteMedia>,
       SetGeneric<&Generic::overwriteMedia>},
      {"overwrite-media-name", G::kGeneric, Kind::kText, GetGeneric<&Generic::overwriteMediaName>,
       SetGeneric<&Generic::overwriteMediaName>},
      {"foreign-media-overwrite", G::kGeneric, Kind::kTriState,
       GetGeneric<&Generic::foreignMediaOverwrite>, SetGeneric<&Generic::foreignMediaOverwrite>},
      {"verify-after-backup", G::kGeneric, Kind::kFlag, GetGeneric<&Generic::verifyAfterBackup>,
       SetGeneric<&Generic::verifyAfterBackup>},
      {"grab-bag", G::kGeneric, Kind::kFlag, GetGeneric<&Generic::grabBag>,
       SetGeneric<&Generic::grabBag>},
      {"compressor-id", G::kGeneric, Kind::kHex16, GetGeneric<&Generic::compressorId>,
       SetGeneric<&Generic::compressorId>},
      {"compression-throttle", G::kGeneric, Kind::kDec16, GetGeneric<&Generic::compressionThrottle>,
       SetGeneric<&Generic::compressionThrottle>},
      {"retension-before-backup", G::kGeneric, Kind::kFlag,
       GetGeneric<&Generic::retensionBeforeBackup>, SetGeneric<&Generic::retensionBeforeBackup>},
      {"transient-operation", G::kGeneric, Kind::kFlag, GetGeneric<&Generic::transientOperation>,
       SetGeneric<&Generic::transientOperation>},

      {"media-description", G::kMedia, Kind::kText, GetMedia<&QSMEOptions0001::mediaDescription>,
       SetMedia<&QSMEOptions0001::mediaDescription>},
      {"set-description", G::kMedia, Kind::kText, GetMedia<&QSMEOptions0001::setDescription>,
       SetMedia<&QSMEOptions0001::setDescription>},
      {"media-password-option", G::kMedia, Kind::kTriState,
       GetMedia<&QSMEOptions0001::mediaPasswordOption>,
       SetMedia<&QSMEOptions0001::mediaPasswordOption>},
      {"media-password-set", G::kMedia, Kind::kSecretSet, GetMediaPasswordSet, nullptr},
      {"backup-set-password-option", G::kMedia, Kind::kTriState,
       GetMedia<&QSMEOptions0001::backupSetPasswordOption>,
       SetMedia<&QSMEOptions0001::backupSetPasswordOption>},
      {"backup-set-password-set", G::kMedia, Kind::kSecretSet, GetMediaBackupSetPasswordSet,
       nullptr},
      {"encryptor-id", G::kMedia, Kind::kHex16, GetMedia<&QSMEOptions0001::encryptorId>,
       SetMedia<&QSMEOptions0001::encryptorId>},
      {"encryption-key-set", G::kMedia, Kind::kSecretSet, GetEncryptionKeySet, nullptr},

      {"create-alternate-partition", G::kSet, Kind::kFlag,
       GetSet<&QSMEOptions0002::createAlternatePartition>,
       SetSet<&QSMEOptions0002::createAlternatePartition>},
      {"set-name", G::kSet, Kind::kText, GetSet<&QSMEOptions0002::setName>,
       SetSet<&QSMEOptions0002::setName>},
      {"set-description", G::kSet, Kind::kText, GetSet<&QSMEOptions0002::setDescription>,
       SetSet<&QSMEOptions0002::setDescription>},
      {"backup-set-password-option", G::kSet, Kind::kTriState,
       GetSet<&QSMEOptions0002::backupSetPasswordOption>,
       SetSet<&QSMEOptions0002::backupSetPasswordOption>},
      {"backup-set-password-set", G::kSet, Kind::kSecretSet, GetSetBackupSetPasswordSet, nullptr},

      {"restore-unattended", G::kRestore, Kind::kFlag, GetRestore<&QNMEOptionsQFS::unattended>,
       SetRestore<&QNMEOptionsQFS::unattended>},
      {"restore-overwrite-files", G::kRestore, Kind::kInt32,
       GetRestore<&QNMEOptionsQFS::overwriteFiles>, SetRestore<&QNMEOptionsQFS::overwriteFiles>},
      {"restore-prompt-to-create-files", G::kRestore, Kind::kFlag,
       GetRestore<&QNMEOptionsQFS::promptToCreateFiles>,
       SetRestore<&QNMEOptionsQFS::promptToCreateFiles>},
      {"restore-prompt-to-overwrite-files", G::kRestore, Kind::kFlag,
       GetRestore<&QNMEOptionsQFS::promptToOverwriteFiles>,
       SetRestore<&QNMEOptionsQFS::promptToOverwriteFiles>},
      {"restore-destination", G::kRestore, Kind::kInt32,
       GetRestore<&QNMEOptionsQFS::restoreDestination>,
       SetRestore<&QNMEOptionsQFS::restoreDestination>},
      {"restore-destination-path", G::kRestore, Kind::kText,
       GetRestore<&QNMEOptionsQFS::destinationPath>, SetRestore<&QNMEOptionsQFS::destinationPath>},
      {"restore-security", G::kRestore, Kind::kFlag, GetRestore<&QNMEOptionsQFS::restoreSecurity>,
       SetRestore<&QNMEOptionsQFS::restoreSecurity>},
  };
  return kFields;
}

// --- Values as text ---------------------------------------------------------

char const* const kTriStateWords[] = {"no", "yes", "prompt"};
char const* const kOperationWords[] = {"backup", "restore", "compare"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index of text among words, ignoring case; -1 when it is none of them.
int WordIndex(std::string const& text, char const* const* words, int count) {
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
  bool const hex =
      hexAllowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string const digits = hex ? text.substr(2) : text;
  if (digits.empty() || std::isspace(static_cast<unsigned char>(digits[0]))) return false;
  if (hex && (digits[0] == '-' || digits[0] == '+')) return false;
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

bool ParseFieldValue(FieldKind kind, std::string const& text, FieldEdit* edit) {
  switch (kind) {
    case Kind::kText:
      edit->text = text;
      return true;
    case Kind::kFlag: {
      static char const* const kWords[] = {"no", "yes", "0", "1"};
      int const index = WordIndex(text, kWords, 4);
      if (index < 0) return false;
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

std::optional<FieldInfo> FindField(std::string const& name) {
  for (Field const& field : Fields()) {
    if (name == field.name) return FieldInfo{field.name, field.group, field.kind, field.set != nullptr};
  }
  return std::nullopt;
}

std::vector<std::string> SettableFieldNames() {
  std::vector<std::string> names;
  std::set<std::string> listed;
  for (Field const& field : Fields()) {
    if (field.set != nullptr && listed.insert(field.name).second) {
      names.push_back(field.name);
    }
  }
  return names;
}

void ApplyFieldEdit(FieldEdit const& edit, SessionBundle* bundle) {
  for (Field const& field : Fields()) {
    if (edit.field == field.name && field.set != nullptr) field.set(bundle, edit);
  }
}

std::vector<FieldValue> ReadGroup(FieldGroup group, SessionBundle const& bundle) {
  std::vector<FieldValue> values;
  for (Field const& field : Fields()) {
    if (field.group != group) continue;
    FieldValue value{field.name, field.kind, 0, {}};
    field.get(bundle, &value.number, &value.text);
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace kjobs
