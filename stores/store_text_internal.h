// What every profile store writes alike: the text of a number and the
// folded form of a section or key name. Stores that share one profile (or
// one test suite) must agree on both, so they live here once. Internal to
// the library.
#ifndef KJOBS_STORES_STORE_TEXT_INTERNAL_H_
#define KJOBS_STORES_STORE_TEXT_INTERNAL_H_

#include <string>
#include <string_view>

namespace kjobs {

// The name with ASCII letters in lower case; every other byte as it is. Names
// that differ only in ASCII letter case are the same name.
std::string FoldedName(std::string_view name);

// The stored text of a number: lower-case digits of radix (10 or 16), and for
// a negative number '-' and the magnitude.
std::string StoredNumberText(long value, unsigned int radix);

// Reads exactly an optional '-' and at least one digit of radix (either
// letter case) whose value fits a long; false, *value untouched, for any
// other text (blanks, "0x", '+', a trailing character).
bool ParseStoredNumber(std::string_view text, unsigned int radix, long* value);

// The radixes numbers are written and read in: 10 and 16.
bool IsStoredRadix(unsigned int radix);

// A stored number read as an unsigned 16-bit value: kProfileOk and *value set
// when it lies in 0..65535, else kProfileBadValue with *value untouched.
unsigned long StoredNumberToUShort(long number, unsigned short* value);

}  // namespace kjobs

#endif  // KJOBS_STORES_STORE_TEXT_INTERNAL_H_
