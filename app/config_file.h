// The configuration file that `kjobs` and `kjobs agent` share, so that an
// operator's command sees what the agent sees: the first of $KJOBS_CONFIG,
// $XDG_CONFIG_HOME/kjobs/config ($HOME/.config/kjobs/config when
// XDG_CONFIG_HOME is unset) and /etc/kjobs/config that exists (a
// $KJOBS_CONFIG that names no file is an error, the others are only looked
// for).
//
// Format: one KEY=VALUE a line; blank lines and lines whose first non-blank
// character is '#' are ignored; blanks around the key and the value are
// dropped, and a value wholly in double or single quotes loses them (no
// escapes inside). The keys are the environment variables they give a
// default for (ConfigKeys()): the environment overrides the file, and an
// option overrides both.
#ifndef KJOBS_APP_CONFIG_FILE_H_
#define KJOBS_APP_CONFIG_FILE_H_

#include <functional>
#include <string>
#include <vector>

#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT ConfigKey {
  char const* name;  // the environment variable, e.g. "KJOBS_PROFILE"
  char const* what;  // what it sets, for the documentation and errors
};

// Every key a configuration file may hold.
KJOBS_EXPORT std::vector<ConfigKey> const& ConfigKeys();

struct KJOBS_EXPORT ConfigSetting {
  std::string key;
  std::string value;
  int line = 0;
};

struct KJOBS_EXPORT ConfigFile {
  std::string path;  // "" when no file was found
  std::vector<ConfigSetting> settings;
};

// Looks the file up with lookup (getenv's shape: null for unset) and reads
// it. True with *config (path "" when there is none); false with *error
// naming the file and, for a wrong line, its number and why.
KJOBS_EXPORT bool LoadConfigFile(std::function<char const*(char const*)> const& lookup,
                                 ConfigFile* config, std::string* error);
// Reads the file at path (which must exist).
KJOBS_EXPORT bool ReadConfigFile(std::string const& path, ConfigFile* config, std::string* error);

}  // namespace kjobs

#endif  // KJOBS_APP_CONFIG_FILE_H_
