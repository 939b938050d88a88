// What the command hands a run from its own process and settings: the
// engine command of a session that names none (the words after "--", else
// KJOBS_ENGINE) and the environment its commands start from.
#ifndef KJOBS_CLI_RUN_COMMAND_H_
#define KJOBS_CLI_RUN_COMMAND_H_

#include <string>
#include <vector>

#include "cli/outcome.h"

namespace kjobs {

// The command a run starts for a session that names no engine: given (the
// words after "--") when not empty, else the program that KJOBS_ENGINE
// names; kUsage when there is neither and required.
Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command,
                      bool required = true);

// The environment of this process, "NAME=value" each: what commands start from.
std::vector<std::string> OwnEnvironment();

}  // namespace kjobs

#endif  // KJOBS_CLI_RUN_COMMAND_H_
