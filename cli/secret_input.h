// Passwords and keys never come from the command line, where other users
// and the shell's history would see them: each is read from standard input,
// one line each, or, when standard input is a terminal, typed at a prompt
// without echo and typed again to confirm.
#ifndef KJOBS_CLI_SECRET_INPUT_H_
#define KJOBS_CLI_SECRET_INPUT_H_

#include <string>

#include "cli/outcome.h"

namespace kjobs {

// what names the secret in the prompt and in messages ("media password").
// An empty line is an empty secret, which clears it. A secret with a NUL
// byte is refused (kBadData).
Outcome ReadSecret(std::string const& what, std::string* secret);

}  // namespace kjobs

#endif  // KJOBS_CLI_SECRET_INPUT_H_
