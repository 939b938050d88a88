// Helpers shared by the session files. Internal to the library.
#ifndef KJOBS_SESSION_SESSION_INTERNAL_H_
#define KJOBS_SESSION_SESSION_INTERNAL_H_

#include "options/base_options.h"
#include "outside/base_services.h"

namespace kjobs::detail {

// The stock profile string id (a key or section name).
QString StockString(unsigned int id);

// Calls visit with each option set of a session's list, in list order.
template <typename Visit>
void ForEachOptionSet(QObjectList const& options, Visit visit) {
  for (QListElement* element = options.GetFirst(); element != nullptr; element = element->Next()) {
    visit(static_cast<QBaseOptions*>(element));
  }
}

// The Resource that QSession::UseDefaultName reads the default backup name
// from: the module resource, unless another was put in its place.
Resource* GetDefaultNameResource();
// Puts resource in place of the module resource (null puts the module
// resource back) and returns what was in place before. For tests that need a
// catalog without the text; the library never calls it.
Resource* SetDefaultNameResource(Resource* resource);

}  // namespace kjobs::detail

#endif  // KJOBS_SESSION_SESSION_INTERNAL_H_
