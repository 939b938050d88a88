// The keys each option set writes into its own section, in the order of its
// Save; a derived set's table holds only its own keys (the generic set's
// are in the generic table). Each list is made from the set's table
// (option_table.h), in the set's .cpp.
#ifndef KJOBS_OPTIONS_OPTION_KEYS_H_
#define KJOBS_OPTIONS_OPTION_KEYS_H_

#include "outside/export.h"
#include "vocabulary/stored_keys.h"

namespace kjobs {

KJOBS_EXPORT KeyTable SmeGenericOptionKeys();  // QSMEOptionsGeneric
KJOBS_EXPORT KeyTable SmeOptions0001Keys();    // QSMEOptions0001
KJOBS_EXPORT KeyTable SmeOptions0002Keys();    // QSMEOptions0002
KJOBS_EXPORT KeyTable NmeQfsOptionKeys();      // QNMEOptionsQFS

}  // namespace kjobs

#endif  // KJOBS_OPTIONS_OPTION_KEYS_H_
