// QString: 8-bit text over std::string, with per-string case-insensitive
// comparison (ASCII letters only, whatever the process locale), tokenising
// and integer conversion in any radix from 2 to 36.
#include <climits>
#include <cstring>
#include <utility>

#include "outside/base_services.h"

namespace {

// Bytes outside 'A' to 'Z', including those above 127, come back unchanged, so accented letters
// match only when their bytes are equal.
char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the first length bytes of a and b are equal, folding ASCII case
// when fold is set.
bool SameBytes(char const* a, char const* b, std::size_t length, bool fold) {
  if (!fold) return std::memcmp(a, b, length) == 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The value of c as a digit of radix, or -1.
int DigitValue(char c, unsigned int radix) {
  int value;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'Z') {
    value = c - 'A' + 10;
  } else {
    return -1;
  }
  // A letter beyond the radix is no digit: 'f' has value 15, which radix 16 takes and radix 10
  // turns into -1.
  return value < static_cast<int>(radix) ? value : -1;
}

// Parses blanks, a sign, an optional "0x" for radix 16 and digits. On
// success stores the magnitude (which fits in unsigned long) and the sign.
bool ParseMagnitude(std::string const& text, unsigned int radix, unsigned long* magnitude,
                    bool* negative) {
  // Beyond 36 the digits 0-9 and a-z run out; the lower bound also keeps the overflow test below
  // from dividing by zero.
  if (radix < 2 || radix > 36) return false;
  std::size_t i = 0;
  std::size_t const n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  *negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  // "0x" is skipped only when a hex digit follows; otherwise the '0' is the
  // number and the 'x' ends it.
  if (radix == 16 && i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      DigitValue(text[i + 2], 16) >= 0) {
    // "0x1F" goes on at the '1', while "0xg" fails the test above and reads as 0.
    i += 2;
  }
  unsigned long value = 0;
  bool anyDigit = false;
  for (; i < n; ++i) {
    int const digit = DigitValue(text[i], radix);
    // Trailing text ends the number without making it fail: "12th" gives 12.
    if (digit < 0) break;
    anyDigit = true;
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With a 64-bit
    // limit of 18446744073709551615 and radix 10, the value 1844674407370955161 can still take a 5
    // but not a 6.
    if (value > (ULONG_MAX - static_cast<unsigned long>(digit)) / radix) return false;
    value = value * radix + static_cast<unsigned long>(digit);
  }
  // Blank text or a lone sign fails here. *negative has been written by then, but *magnitude has
  // not, so callers may use both only after a true result.
  if (!anyDigit) return false;
  *magnitude = value;
  return true;
}

// Digits of magnitude in radix (lower case), zero-padded to width.
std::string FormatMagnitude(unsigned long magnitude, bool negative, int width, unsigned int radix) {
  // Unlike parsing, which rejects a bad radix, formatting falls back to decimal and so still
  // yields text.
  if (radix < 2 || radix > 36) radix = 10;
  // Radix 2 needs the most room, one digit per bit, so 64 places hold a 64-bit value; count marks
  // the end, not a terminator.
  char digits[64];
  int count = 0;
  // The body runs at least once, so 0 gives "0". Digits come out lowest first: 26 in radix 16
  // stores 'a', then '1', and the loop at the end reverses them to "1a".
  do {
    digits[count++] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % radix];
    magnitude /= radix;
  } while (magnitude != 0);
  std::string text;
  // Width counts digits and not the sign: -5 with width 3 becomes "-005". A width that is too
  // small or negative adds nothing and cuts nothing off.
  int const padding = width > count ? width - count : 0;
  text.reserve(static_cast<std::size_t>(negative) + static_cast<std::size_t>(padding) +
               static_cast<std::size_t>(count));
  if (negative) text += '-';
  text.append(static_cast<std::size_t>(padding), '0');
  while (count > 0) text += digits[--count];
  return text;
}

}  // namespace

QString::QString() = default;
QString::QString(char const* text) : text_(text != nullptr ? text : "") {}
// The length is taken as given, so the text may hold NUL bytes, and a non-null text must have that
// many readable bytes.
QString::QString(char const* text, std::size_t length)
    : text_(text != nullptr ? std::string(text, length) : std::string()) {}
QString::QString(std::string text) : text_(std::move(text)) {}
// Copy and move construction carry the case setting over, unlike the assignments below.
QString::QString(QString const& other) = default;
QString::QString(QString&& other) noexcept
    : text_(std::move(other.text_)), caseSensitive_(other.caseSensitive_) {}
QString::~QString() = default;

// Assignment takes the text only: the target keeps its own case setting.
QString& QString::operator=(QString const& other) {
  if (this != &other) text_ = other.text_;
  return *this;
}
QString& QString::operator=(QString&& other) noexcept {
  // A self-move could leave the std::string with unspecified contents, hence the check.
  if (this != &other) text_ = std::move(other.text_);
  return *this;
}
QString& QString::operator=(char const* text) {
  if (text == nullptr) {
    text_.clear();
  } else {
    text_.assign(text);  // safe even when text points into text_
  }
  return *this;
}

void QString::Assign(char const* text, std::size_t length) {
  if (text == nullptr) {
    text_.clear();
  } else {
    text_.assign(text, length);  // safe even when text points into text_
  }
}

QString& QString::operator+=(QString const& other) {
  text_ += other.text_;
  return *this;
}
QString& QString::operator+=(char const* text) {
  if (text != nullptr) text_.append(text);
  return *this;
}
QString& QString::operator+=(char c) {
  text_ += c;
  return *this;
}

void QString::Empty() {
  text_.clear();
}

void QString::SetCaseSensitive(int sensitive) {
  caseSensitive_ = sensitive != 0;
}

// The left operand's case setting decides, so a == b and b == a can differ when their settings do.
// Comparing sizes first keeps SameBytes within both texts.
int QString::operator==(QString const& other) const {
  return text_.size() == other.text_.size() &&
         SameBytes(text_.data(), other.text_.data(), text_.size(), !caseSensitive_);
}
int QString::operator==(char const* text) const {
  // Null compares as empty text, in line with construction and assignment from null.
  if (text == nullptr) text = "";
  std::size_t const length = std::strlen(text);
  return text_.size() == length && SameBytes(text_.data(), text, length, !caseSensitive_);
}
int QString::operator!=(QString const& other) const {
  return !(*this == other);
}
int QString::operator!=(char const* text) const {
  return !(*this == text);
}

int QString::StartsWith(QString const& prefix) const {
  return prefix.text_.size() <= text_.size() &&
         SameBytes(text_.data(), prefix.text_.data(), prefix.text_.size(), !caseSensitive_);
}

char QString::operator[](int index) const {
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  if (index < 0 || static_cast<std::size_t>(index) >= text_.size()) return '\0';
  return text_[static_cast<std::size_t>(index)];
}

int QString::Find(char c, unsigned int start) const {
  // The search is for the exact byte, whatever the case setting; a start past the end finds
  // nothing.
  std::size_t const at = text_.find(c, start);
  return at == std::string::npos || at > INT_MAX ? -1 : static_cast<int>(at);
}

QString QString::Left(unsigned int count) const {
  return QString(text_.substr(0, count));
}

QString QString::Mid(unsigned int start, unsigned int count) const {
  // substr throws when start lies beyond the end, so that case gives an empty string instead.
  if (start >= text_.size()) return QString();
  std::size_t const length =
      count == static_cast<unsigned int>(-1) ? std::string::npos : std::size_t{count};
  return QString(text_.substr(start, length));
}

// Moves the first token into *token and keeps the remainder, so repeated calls walk through the
// text until 0 comes back. With null delimiters, runs of blanks separate tokens; otherwise each
// delimiter ends one, so "a,,b" split at ',' gives "a", "" and "b".
int QString::ExtractToken(QString* token, char const* delimiters) {
  if (delimiters == nullptr) {
    std::size_t begin = 0;
    while (begin < text_.size() && IsBlank(text_[begin])) ++begin;
    if (begin == text_.size()) {
      text_.clear();
      return 0;
    }
    std::size_t end = begin;
    while (end < text_.size() && !IsBlank(text_[end])) ++end;
    std::size_t next = end;
    while (next < text_.size() && IsBlank(text_[next])) ++next;
    // The remainder is copied before *token is written, since token may be this very object; the
    // remainder then wins.
    std::string rest = text_.substr(next);
    if (token != nullptr) token->text_.assign(text_, begin, end - begin);
    text_ = std::move(rest);
    return 1;
  }
  if (text_.empty()) return 0;
  std::size_t const at = text_.find_first_of(delimiters);
  std::string rest = at == std::string::npos ? std::string() : text_.substr(at + 1);
  if (token != nullptr) token->text_.assign(text_, 0, at == std::string::npos ? text_.size() : at);
  text_ = std::move(rest);
  return 1;
}

int QString::GetInt(long* value, unsigned int radix) const {
  unsigned long magnitude;
  bool negative;
  if (!ParseMagnitude(text_, radix, &magnitude, &negative)) return 0;
  // The negative range reaches one further: with a 32-bit long, 2147483648 is accepted only after
  // a minus sign.
  unsigned long const limit =
      negative ? static_cast<unsigned long>(LONG_MAX) + 1 : static_cast<unsigned long>(LONG_MAX);
  if (magnitude > limit) return 0;
  if (value != nullptr) {
    // -(LONG_MAX + 1) computed without signed overflow.
    *value = negative ? -static_cast<long>(magnitude - 1) - 1 : static_cast<long>(magnitude);
  }
  return 1;
}

int QString::GetInt(unsigned long* value, unsigned int radix) const {
  unsigned long magnitude;
  bool negative;
  if (!ParseMagnitude(text_, radix, &magnitude, &negative)) return 0;
  // A minus sign wraps modulo ULONG_MAX + 1, so "-1" gives ULONG_MAX.
  if (value != nullptr) *value = negative ? 0UL - magnitude : magnitude;
  return 1;
}

void QString::LoadInt(long value, int width, unsigned int radix) {
  // Negating after the cast to unsigned also works for LONG_MIN, whose magnitude does not fit in a
  // long.
  unsigned long const magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  text_ = FormatMagnitude(magnitude, value < 0, width, radix);
}

void QString::LoadInt(unsigned long value, int width, unsigned int radix) {
  text_ = FormatMagnitude(value, false, width, radix);
}

// The sum is built from text alone, so it takes neither operand's case setting.
QString operator+(QString const& left, QString const& right) {
  std::string text;
  text.reserve(left.Length() + right.Length());
  text += left.Str();
  text += right.Str();
  return QString(std::move(text));
}

QString operator+(QString const& left, char const* right) {
  std::string text(left.Str());
  if (right != nullptr) text += right;
  return QString(std::move(text));
}

QString operator+(char const* left, QString const& right) {
  std::string text(left != nullptr ? left : "");
  text += right.Str();
  return QString(std::move(text));
}
