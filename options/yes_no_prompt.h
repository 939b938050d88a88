// The tri-state answer of an option that may also ask at run time, and its
// reading and writing as one of the texts "No", "Yes", "Prompt".
#ifndef KJOBS_OPTIONS_YES_NO_PROMPT_H_
#define KJOBS_OPTIONS_YES_NO_PROMPT_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"

enum YesNoPrompt : std::int32_t {
  kNo = 0,      // stored as "No"
  kYes = 1,     // stored as "Yes"
  kPrompt = 2,  // stored as "Prompt"
};

// Reads the text under key and stores the answer it names (compared exactly,
// case included) into *value. Returns the profile's status: on a failed read,
// and on a text that is none of the three words, *value is left as it was.
KJOBS_EXPORT unsigned long GetYesNoPrompt(QProfile* profile, QString const& section,
                                          QString const& key, YesNoPrompt* value,
                                          unsigned long context);
// Writes the text of value under key and returns the profile's status. A
// value outside the three answers is written as an empty text.
KJOBS_EXPORT unsigned long PutYesNoPrompt(QProfile* profile, QString const& section,
                                          QString const& key, YesNoPrompt value,
                                          unsigned long context);

#endif  // KJOBS_OPTIONS_YES_NO_PROMPT_H_
