// The key names a part of kjobs writes into its sections, given out as a
// table by the part that writes them (options/option_keys.h,
// session/session_keys.h, schedule/event_keys.h), so that a host that shows
// a profile asks each section for exactly the keys kjobs writes. A profile
// store lists sections but not the keys of a section.
#ifndef KJOBS_VOCABULARY_STORED_KEYS_H_
#define KJOBS_VOCABULARY_STORED_KEYS_H_

#include <cstddef>

namespace kjobs {

struct StoredKey {
  char const* name;  // static storage
  bool secret;       // holds a secret in some form: a digest, a transformed password, a key
};

// A table of static storage, in the order in which its writer writes the keys.
struct KeyTable {
  StoredKey const* keys = nullptr;
  std::size_t count = 0;

  StoredKey const* begin() const { return keys; }
  StoredKey const* end() const { return keys + count; }
};

template <std::size_t N>
constexpr KeyTable TableOf(StoredKey const (&keys)[N]) {
  return KeyTable{keys, N};
}

}  // namespace kjobs

#endif  // KJOBS_VOCABULARY_STORED_KEYS_H_
