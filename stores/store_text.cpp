// Number texts, folded names and the section-lock hash shared by the stores.
#include "stores/store_text_internal.h"

#include <climits>

#include "outside/profile_status.h"

unsigned char const kSectionLockHashKey[16] = {'k', 'j', 'o', 'b', 's', ' ', 's', 'e',
                                               'c', 't', 'i', 'o', 'n', ' ', 'v', '1'};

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
  char buffer[2 + sizeof(long) * CHAR_BIT];
  char* const end = buffer + sizeof buffer;
  char* p = end;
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
    if (digit >= radix) return false;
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

namespace {

std::uint64_t Rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

std::uint64_t ReadLittle64(unsigned char const* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }

  void Absorb(std::uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t SipHash24(unsigned char const (&key)[16], void const* data, std::size_t size) {
  std::uint64_t const k0 = ReadLittle64(key, 8);
  std::uint64_t const k1 = ReadLittle64(key + 8, 8);
  SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
             0x7465646279746573ULL ^ k1};
  auto const* in = static_cast<unsigned char const*>(data);
  std::size_t const whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Absorb(ReadLittle64(in + i, 8));
  s.Absorb((static_cast<std::uint64_t>(size) << 56) | ReadLittle64(in + whole, size % 8));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
