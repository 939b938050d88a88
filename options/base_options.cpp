// The one out-of-line member of QBaseOptions, which anchors its virtual table
// in the library.
#include "options/base_options.h"

QBaseOptions::~QBaseOptions() = default;
