// The drop-in section of the SME option sets. Internal to the library.
#ifndef KJOBS_OPTIONS_SME_OPTIONS_SECTION_INTERNAL_H_
#define KJOBS_OPTIONS_SME_OPTIONS_SECTION_INTERNAL_H_

#include "outside/base_services.h"

// GetDropInSection(name, "SME Options", number, 1): "Generic" for number 0,
// "0001" for 1, and so on.
QString GetSMEOptionsSection(QString const& name, unsigned long number);

#endif  // KJOBS_OPTIONS_SME_OPTIONS_SECTION_INTERNAL_H_
