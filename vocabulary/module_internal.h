// The library's one module-wide object: the Resource through which texts of
// the message catalog "HLPRS" are read. It is created and the catalog loaded
// when the library is loaded into a process, and destroyed when it is
// unloaded.
#ifndef KJOBS_VOCABULARY_MODULE_INTERNAL_H_
#define KJOBS_VOCABULARY_MODULE_INTERNAL_H_

#include "outside/base_services.h"

namespace kjobs::detail {

// The name of the message module.
extern char const kMessageModuleName[];
// Text ids in the message module.
constexpr unsigned int kDefaultBackupNameId = 0x71C1;  // "Untitled Backup"

// The module resource: set between start-up and shutdown, else null.
// Borrowed; the library owns it.
Resource* GetModuleResource();

}  // namespace kjobs::detail

#endif  // KJOBS_VOCABULARY_MODULE_INTERNAL_H_
