// OrOnNoMemory: runs an exported call's body so that running out of memory
// becomes the call's own failure result instead of an exception through the
// exported API. Internal to the library.
#ifndef KJOBS_OUTSIDE_NO_MEMORY_INTERNAL_H_
#define KJOBS_OUTSIDE_NO_MEMORY_INTERNAL_H_

#include <new>
#include <stdexcept>

namespace kjobs::detail {

// body(), or failure when it throws std::bad_alloc or std::length_error (a
// text longer than a string can hold). The body leaves its object
// consistent at every allocation; what it holds outside memory (a section
// lock) its caller releases.
template <typename Result, typename Body>
Result OrOnNoMemory(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
  return failure;
}

}  // namespace kjobs::detail

#endif  // KJOBS_OUTSIDE_NO_MEMORY_INTERNAL_H_
