// The name of an option set's drop-in section:
//   "Session" TAB <session name> TAB <family> TAB <drop-in level>
// where the family is a stock profile string ("SME Options", "NME Options")
// and the drop-in level is "Generic" for number 0, else the number as four
// zero-padded decimal digits ("0001", "0002"). These names are stored in
// profiles, so their form never changes.
#ifndef KJOBS_OPTIONS_DROP_IN_SECTION_H_
#define KJOBS_OPTIONS_DROP_IN_SECTION_H_

#include "outside/base_services.h"
#include "outside/export.h"

// name is a session name, copied exactly; family a stock profile string id
// (an id without a stock string gives an empty family level). With complete
// 0 the result stops after the family's TAB and number is not used; the
// caller appends its own level.
KJOBS_EXPORT QString GetDropInSection(QString const& name, long family, unsigned long number,
                                      int complete);

#endif  // KJOBS_OPTIONS_DROP_IN_SECTION_H_
