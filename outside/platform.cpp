// The operating-system character services, in the ASCII-only, locale-free
// form that stored texts need: a byte outside ASCII is never a letter.
#include "outside/platform_internal.h"

#include <cstring>

int IsCharAlphaA(char c) {
  unsigned char const u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

int IsCharAlphaNumericA(char c) {
  unsigned char const u = static_cast<unsigned char>(c);
  return IsCharAlphaA(c) || (u >= '0' && u <= '9');
}

int lstrcmpA(char const* left, char const* right) {
  // A null text compares as the empty text.
  return std::strcmp(left != nullptr ? left : "", right != nullptr ? right : "");
}
