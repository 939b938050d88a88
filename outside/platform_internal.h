// The few operating-system services kjobs uses, in the 8-bit, locale-free
// form its stored texts need. Internal to the library.
#ifndef KJOBS_OUTSIDE_PLATFORM_INTERNAL_H_
#define KJOBS_OUTSIDE_PLATFORM_INTERNAL_H_

// ASCII letters.
int IsCharAlphaA(char c);
// ASCII letters and digits.
int IsCharAlphaNumericA(char c);
// Plain case-sensitive byte comparison: <0, 0, >0.
int lstrcmpA(char const* left, char const* right);

#endif  // KJOBS_OUTSIDE_PLATFORM_INTERNAL_H_
