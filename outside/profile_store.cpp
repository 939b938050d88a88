// Out-of-line destructors and constructors of the host interfaces, so that
// their vtables live in the library.
#include "outside/profile_store.h"

QProfileTime::QProfileTime() = default;
QProfileTime::~QProfileTime() = default;

QProfile::~QProfile() = default;

QBaseSelectionTree::~QBaseSelectionTree() = default;
