// Checks of the texts a person types for names and values: what the store
// would keep but a listing, a relationship or a script could not give back.
#ifndef KJOBS_CLI_INPUT_TEXT_H_
#define KJOBS_CLI_INPUT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/outcome.h"

namespace kjobs {

// The 1-based position of the first byte of text that is not part of a valid
// UTF-8 sequence (overlong forms, surrogates and values past U+10FFFF are
// not valid); 0 when all of text is valid.
std::size_t InvalidUtf8At(std::string_view text);

// A name (what says whose: "a session name"): not empty, not blanks alone,
// no blank at either end, no control character (C0, DEL), valid UTF-8.
Outcome CheckName(std::string const& what, std::string const& name);

// A value stored as one line (what names it: "description"): valid UTF-8 and
// no line end.
Outcome CheckLineValue(std::string const& what, std::string const& value);

// Refuses a name for a new session that the store could not keep as one
// session (a TAB would make a deeper section level), that a listing or an
// event could not give back: see CheckName, and no "<" or ">", which an
// event's relationship keeps for itself.
Outcome CheckSessionName(std::string const& name);

}  // namespace kjobs

#endif  // KJOBS_CLI_INPUT_TEXT_H_
