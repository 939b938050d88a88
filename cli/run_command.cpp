// The engine command and the environment a run is handed (run_command.h).
#include "cli/run_command.h"

#include <cstdlib>

// POSIX leaves this declaration to the program. It stands outside the namespace to name the C
// library's variable.
extern char** environ;

namespace kjobs {

Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command,
                      bool required) {
  *command = given;
  if (command->empty()) {
    char const* engine = std::getenv("KJOBS_ENGINE");
    // A variable set to nothing counts as unset. The value becomes one word, never split at
    // spaces.
    if (engine != nullptr && *engine != '\0') command->push_back(engine);
  }
  if (command->empty() && required) {
    return Failure(Status::kUsage,
                   "no command to run: give it after \"--\" or name it in KJOBS_ENGINE");
  }
  return Success();
}

std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> env;
  // The list ends with a null entry, and environ itself can be null after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

}  // namespace kjobs
