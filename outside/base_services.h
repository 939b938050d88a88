// The base layer: 8-bit strings, calendar dates and times of day, intrusive
// object lists, messages with numbered inserts, catalog texts, MD5 digests and
// the reversible password transform. Every other part of kjobs builds on it.
//
// None of these classes throws. Operations that can refuse their input say so
// through an int result (1 accepted, 0 refused) and leave the object as it was
// when they refuse.
#ifndef KJOBS_OUTSIDE_BASE_SERVICES_H_
#define KJOBS_OUTSIDE_BASE_SERVICES_H_

#include <cstddef>
#include <string>

#include "outside/export.h"

// ---------------------------------------------------------------------------
// QString: 8-bit text. A null char const* is taken as the empty text.
//
// Comparisons are case-sensitive unless SetCaseSensitive(0) was called on the
// left operand; case folding touches ASCII letters only and does not depend
// on the process locale. Copy construction copies the text and the case
// setting; assignment copies only the text, so a string made case-insensitive
// (a session name) stays so whatever is assigned to it.
class KJOBS_EXPORT QString {
 public:
  QString();
  QString(char const* text);  // NOLINT: implicit, as texts flow freely
  QString(char const* text, std::size_t length);
  QString(std::string text);  // NOLINT
  QString(QString const& other);
  QString(QString&& other) noexcept;
  ~QString();

  QString& operator=(QString const& other);
  QString& operator=(QString&& other) noexcept;
  QString& operator=(char const* text);
  // Sets the text to length bytes at text (any bytes), reusing the string's
  // own buffer when it is large enough; the case setting stays.
  void Assign(char const* text, std::size_t length);
  QString& operator+=(QString const& other);
  QString& operator+=(char const* text);
  QString& operator+=(char c);

  // The text, terminated; valid until the string changes.
  char const* Text() const { return text_.c_str(); }
  std::string const& Str() const { return text_; }
  std::size_t Length() const { return text_.size(); }
  bool IsEmpty() const { return text_.empty(); }
  // Empties the string in place; the case setting stays.
  void Empty();

  void SetCaseSensitive(int sensitive);
  int IsCaseSensitive() const { return caseSensitive_; }

  int operator==(QString const& other) const;
  int operator==(char const* text) const;
  int operator!=(QString const& other) const;
  int operator!=(char const* text) const;
  // Whether the text begins with prefix, ignoring case when this string is
  // case-insensitive.
  int StartsWith(QString const& prefix) const;

  // The character at index, or '\0' outside the text.
  char operator[](int index) const;
  // Position of the first c at or after start, or -1.
  int Find(char c, unsigned int start = 0) const;
  QString Left(unsigned int count) const;
  // count (unsigned int)-1 reaches the end; empty from or past the end.
  QString Mid(unsigned int start, unsigned int count = static_cast<unsigned int>(-1)) const;

  // Moves the text before the first of the delimiter characters (all of it
  // when none follows) into *token and removes it and that one delimiter;
  // returns 1. Returns 0, token untouched, when nothing is left. An empty item
  // between two delimiters is an empty token. With null delimiters the
  // delimiters are blanks (space and TAB): leading blanks are skipped and a
  // run of blanks counts as one, so only blanks left means nothing left.
  int ExtractToken(QString* token, char const* delimiters);

  // Parses optional leading blanks, an optional sign, then digits of radix
  // (2 to 36; for 16 an optional "0x"), stopping at the first other
  // character. Returns 1 and stores the value; returns 0 and leaves *value
  // unchanged when there is no digit or the value does not fit the type.
  // A minus sign negates an unsigned value modulo 2^64, as strtoul does.
  int GetInt(long* value, unsigned int radix) const;
  int GetInt(unsigned long* value, unsigned int radix) const;
  // Sets the text of value in radix (2 to 36, lower-case digits), zero-padded
  // to at least width digits; a negative long is '-' and its magnitude.
  void LoadInt(long value, int width, unsigned int radix);
  void LoadInt(unsigned long value, int width, unsigned int radix);

 private:
  std::string text_;
  int caseSensitive_ = 1;
};

// A concatenation is a fresh string: case-sensitive whatever its operands.
KJOBS_EXPORT QString operator+(QString const& left, QString const& right);
KJOBS_EXPORT QString operator+(QString const& left, char const* right);
KJOBS_EXPORT QString operator+(char const* left, QString const& right);

namespace kjobs {
struct DateAccess;  // the library's own writes of a checked date
}  // namespace kjobs

// ---------------------------------------------------------------------------
// QDate: a day of the proleptic Gregorian calendar, years 1 to 9999. A new
// date is 0001-01-01. Day arithmetic is O(1) through serial day numbers and
// clamps at both ends of the range.
class KJOBS_EXPORT QDate {
 public:
  QDate();

  // Returns 1 and sets the date when it is a real date in range, else 0 and
  // the date is unchanged.
  int SetDate(long year, long month, long day);
  void SetDate(QDate const& other);
  // Accepts exactly "YYYY-MM-DD" naming a real date; anything else gives 0
  // with the date unchanged.
  int SetDate(char const* text);
  // Writes "YYYY-MM-DD".
  void GetDate(QString* text) const;
  // The local date of the machine.
  void SetToSystemCurrent();

  void IncrementDay(long days);
  // Moves by whole calendar months; the day is kept when the target month
  // has it and becomes that month's last day otherwise.
  void IncrementMonth(long months);

  int GetDayOfWeek() const;  // 0 Sunday to 6 Saturday
  int GetDaysInMonth() const;
  int GetDay() const { return day_; }
  int GetMonth() const { return month_; }
  int GetYear() const { return year_; }
  // Returns 1 and sets the day when 1 <= day <= GetDaysInMonth(), else 0.
  int SetDay(long day);

  // Days since 0001-01-01 (which is 0).
  long GetSerialDay() const;
  void SetSerialDay(long serial);

  int operator==(QDate const& other) const;
  int operator!=(QDate const& other) const;
  int operator<(QDate const& other) const;
  int operator<=(QDate const& other) const;
  int operator>(QDate const& other) const;
  int operator>=(QDate const& other) const;

 private:
  friend struct kjobs::DateAccess;
  short year_ = 1;
  signed char month_ = 1;
  signed char day_ = 1;
};

// ---------------------------------------------------------------------------
// QTime: a time of day in hours, minutes, seconds and hundredths; a new time
// is midnight. Ordered by time of day.
class KJOBS_EXPORT QTime {
 public:
  QTime();

  // Returns 1 and sets the time when 0<=h<24, 0<=m<60, 0<=s<60, 0<=cc<100;
  // else 0, unchanged.
  int SetTime(long hours, long minutes, long seconds, long hundredths);
  // Accepts "H:MM", "HH:MM", "HH:MM:SS" and "HH:MM:SS.cc" naming a real
  // time of day; anything else gives 0 with the time unchanged.
  int SetTime(QString const& text);
  // Writes "HH:MM:SS", with ".cc" appended only when the hundredths are not 0.
  void GetTime(QString* text) const;

  int GetHours() const { return hours_; }
  int GetMinutes() const { return minutes_; }
  int GetSeconds() const { return seconds_; }
  int GetHundredths() const { return hundredths_; }
  // Hundredths since midnight, 0 to 8639999.
  long GetTotalHundredths() const;

  int operator==(QTime const& other) const;
  int operator!=(QTime const& other) const;
  int operator<(QTime const& other) const;
  int operator<=(QTime const& other) const;
  int operator>(QTime const& other) const;
  int operator>=(QTime const& other) const;

 private:
  signed char hours_ = 0;
  signed char minutes_ = 0;
  signed char seconds_ = 0;
  signed char hundredths_ = 0;
};

// QDateTime: a date, then a time of day; ordered by date, then time.
class KJOBS_EXPORT QDateTime {
 public:
  QDate date;
  QTime time;

  // The local date and time of the machine.
  void SetToSystemCurrent();

  int operator==(QDateTime const& other) const;
  int operator!=(QDateTime const& other) const;
  int operator<(QDateTime const& other) const;
  int operator<=(QDateTime const& other) const;
  int operator>(QDateTime const& other) const;
  int operator>=(QDateTime const& other) const;
};

// ---------------------------------------------------------------------------
// QListElement and QObjectList: an intrusive, doubly linked list. Every
// listed object derives from QListElement; its first link word is the next
// element. Copying an element never copies its links.
class KJOBS_EXPORT QListElement {
 public:
  QListElement() = default;
  QListElement(QListElement const&) {}
  QListElement& operator=(QListElement const&) { return *this; }
  virtual ~QListElement();

  QListElement* Next() const { return next_; }
  QListElement* Previous() const { return previous_; }

 private:
  friend class QObjectList;
  QListElement* next_ = nullptr;
  QListElement* previous_ = nullptr;
};

class KJOBS_EXPORT QObjectList {
 public:
  // A new list owns its elements: Empty() and the destructor destroy them.
  QObjectList();
  // A list that destroys its elements when ownsElements is non-zero; a
  // borrowing list (0) only unlinks them.
  explicit QObjectList(int ownsElements);
  QObjectList(QObjectList const&) = delete;
  QObjectList& operator=(QObjectList const&) = delete;
  ~QObjectList();

  void SetOwnsElements(int owns) { ownsElements_ = owns; }
  int OwnsElements() const { return ownsElements_; }

  // Appends element, which must be in no list. O(1).
  void AddItem(QListElement* element);
  // Unlinks element, which must be in this list; never destroys it. O(1).
  void RemoveItem(QListElement* element);
  // The element itself when it is in this list, else null (linear search).
  QListElement* FindItem(QListElement* element) const;
  QListElement* GetFirst() const { return first_; }
  QListElement* GetLast() const { return last_; }
  std::size_t Count() const { return count_; }
  // Unlinks every element, destroying each when the list owns them.
  void Empty();

 private:
  QListElement* first_ = nullptr;
  QListElement* last_ = nullptr;
  std::size_t count_ = 0;
  int ownsElements_ = 1;
};

// ---------------------------------------------------------------------------
// QMessage: numbered inserts %1 to %9 filled into a template.
class KJOBS_EXPORT QMessage {
 public:
  // Insert formats for AddInt.
  static constexpr unsigned long kDecimal = 0x44;            // plain decimal
  static constexpr unsigned long kDecimalZeroPadded = 0x45;  // padded with 0
  static constexpr unsigned long kHexadecimal = 0x58;        // lower-case hex

  QMessage();
  ~QMessage();
  QMessage(QMessage const&) = delete;
  QMessage& operator=(QMessage const&) = delete;

  // Adds the next numbered insert: value in format, at least width digits.
  void AddInt(long value, unsigned long format, long width);
  void AddString(QString const& value);
  // *text := the template with each %n replaced by insert n; "%%" is '%', an
  // insert that does not exist is left as written.
  void GetText(QString* text, char const* templ) const;

 private:
  struct Inserts;
  Inserts* inserts_;
};

// ---------------------------------------------------------------------------
// Resource: texts of a message catalog, by numeric id (message numbers of
// set 1 of a POSIX message catalog).
class KJOBS_EXPORT Resource {
 public:
  Resource();
  virtual ~Resource();
  Resource(Resource const&) = delete;
  Resource& operator=(Resource const&) = delete;

  // Opens the catalog named module through NLSPATH and, failing that, at the
  // library's install location (share/kjobs/<module>.cat beside lib/). The
  // flag is kept for the callers' sake and has no effect.
  void LoadFile(char const* module, int flag);
  // 1 when a catalog is open.
  int IsLoaded() const;
  // Returns 1 and sets text to the message id; returns 0, text unchanged,
  // when no catalog is open or it has no such message.
  int LoadString(QString& text, unsigned int id);

 private:
  void* catalog_;  // nl_catd, or (void*)-1 when none is open
};

// ---------------------------------------------------------------------------
// QMessageDigest5: the MD5 digest (RFC 1321) of a text, written as 32
// lower-case hexadecimal digits.
class KJOBS_EXPORT QMessageDigest5 {
 public:
  QMessageDigest5();
  void Create(char const* text);
  void Get(QString* text) const;

 private:
  unsigned char digest_[16];
};

// ---------------------------------------------------------------------------
// The password transform. The stored form is "PW1:" and the base64 of a
// fresh 96-bit nonce, the AES-256-GCM ciphertext and its tag, under a 32-byte
// key read from the file named by KJOBS_KEY_FILE, else
// $XDG_CONFIG_HOME/kjobs/secret.key (~/.config/kjobs/secret.key); the key file
// is created with random bytes (mode 0600, folder 0700) by the first
// PW1_Encrypt that needs it, never by PW1_Decrypt. The
// empty password and the empty stored text map to each other without the key.
//
// Both return 1 on success. PW1_Decrypt of a text that does not decrypt
// (malformed, tampered, another key) returns 0 with *plain emptied;
// PW1_Encrypt that cannot get its key returns 0 with *stored emptied. A key
// file that holds anything but 32 bytes is left alone and both fail.
KJOBS_EXPORT int PW1_Encrypt(QString const& plain, QString* stored);
KJOBS_EXPORT int PW1_Decrypt(QString const& stored, QString* plain);

#endif  // KJOBS_OUTSIDE_BASE_SERVICES_H_
