// The out-of-line members of QBaseOptions: the destructor, which anchors its
// virtual table in the library, and the defaults of CanSave and Unfinished.
#include "options/base_options.h"

QBaseOptions::~QBaseOptions() = default;

int QBaseOptions::CanSave() const {
  return 1;
}

int QBaseOptions::Unfinished() const {
  return unfinished_;
}
