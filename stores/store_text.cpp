// Number texts and folded names shared by the stores.
#include "stores/store_text_internal.h"

#include <climits>

#include "outside/profile_status.h"

namespace kjobs {

// Turns names and numbers into the text that stores keep, and reads number text back. Writing and
// parsing mirror each other, so a long written in radix 10 or 16 parses back to the same value in
// that radix. No function keeps state between calls.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string StoredNumberText(long value, unsigned int radix) {
  static char const kDigits[] = "0123456789abcdef";
  // The magnitude of LONG_MIN does not fit a long; it does fit unsigned long.
  unsigned long magnitude =
      value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  // One character per bit is more than radix 10 or 16 needs, and the extra two leave room for the
  // sign, so filling backwards from end stays inside the buffer.
  char buffer[2 + sizeof(long) * CHAR_BIT];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  // The body runs before the test so that zero still gives one digit, "0".
  do {
    *--p = kDigits[magnitude % radix];
    magnitude /= radix;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

bool ParseStoredNumber(std::string_view text, unsigned int radix, long* value) {
  std::size_t i = 0;
  bool const negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) return false;
  // LONG_MIN's magnitude is one more than LONG_MAX.
  unsigned long const limit = static_cast<unsigned long>(LONG_MAX) + (negative ? 1ul : 0ul);
  unsigned long magnitude = 0;
  for (; i < text.size(); ++i) {
    char const c = text[i];
    unsigned int digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned int>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned int>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned int>(c - 'A' + 10);
    } else {
      return false;
    }
    // Letters past the radix end here: the 'x' of "0x1f" counts as 33 and is refused in radix 16.
    if (digit >= radix) return false;
    // Tested before multiplying, so magnitude cannot wrap. With limit 127 and radix 10, "12"
    // accepts 7, as 120 / 10 is 12, but refuses 8, as 119 / 10 is 11.
    if (magnitude > (limit - digit) / radix) return false;
    magnitude = magnitude * radix + digit;
  }
  *value = negative ? static_cast<long>(0ul - magnitude) : static_cast<long>(magnitude);
  return true;
}

bool IsStoredRadix(unsigned int radix) {
  return radix == 10 || radix == 16;
}

unsigned long StoredNumberToUShort(long number, unsigned short* value) {
  if (number < 0 || number > USHRT_MAX) return kProfileBadValue;
  *value = static_cast<unsigned short>(number);
  return kProfileOk;
}

}  // namespace kjobs
