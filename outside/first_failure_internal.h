// FirstFailure: keeps the first failure of a sequence of store calls, so that
// a caller can make them all and examine one status at the end. A missing
// section, key or value, and the end of a listing, are answers rather than
// failures. Internal to the library.
#ifndef KJOBS_OUTSIDE_FIRST_FAILURE_INTERNAL_H_
#define KJOBS_OUTSIDE_FIRST_FAILURE_INTERNAL_H_

#include "outside/profile_status.h"

namespace kjobs::detail {

class FirstFailure {
 public:
  // Passes status through, keeping it when it is the first failure.
  unsigned long operator()(unsigned long status) {
    if (status != kProfileOk && status != kProfileNotFound && status != kProfileEndOfList &&
        first_ == kProfileOk) {
      first_ = status;
    }
    return status;
  }
  unsigned long status() const { return first_; }

 private:
  unsigned long first_ = kProfileOk;
};

}  // namespace kjobs::detail

#endif  // KJOBS_OUTSIDE_FIRST_FAILURE_INTERNAL_H_
