// SipHash-2-4 and the key of the section locks.
#include "stores/section_lock_hash_internal.h"

namespace kjobs {

// Given as single characters, since a string literal would add a terminating zero and no longer
// fit 16 bytes.
unsigned char const kSectionLockHashKey[16] = {'k', 'j', 'o', 'b', 's', ' ', 's', 'e',
                                               'c', 't', 'i', 'o', 'n', ' ', 'v', '1'};

namespace {

std::uint64_t Rotl(std::uint64_t x, int b) {
  // b must lie in 1 to 63: at 0 the right shift would be by 64, which is undefined.
  return (x << b) | (x >> (64 - b));
}

// Takes n from 0 to 8 and goes byte by byte, so alignment and the machine's byte order do not
// matter. The bytes 01 02 give 0x0201; n = 0 reads nothing.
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
  // Absorbed even when no bytes are left over. The tail has at most 7 bytes, so the top byte is
  // free for size modulo 256: 11 bytes make one whole word, then 3 bytes with 11 on top.
  s.Absorb((static_cast<std::uint64_t>(size) << 56) | ReadLittle64(in + whole, size % 8));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kjobs
