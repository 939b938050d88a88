// Finding and reading the shared configuration file (config_file.h).
#include "app/config_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace kjobs {

namespace {

// Any failure of stat counts as absence, so a path that may not be searched is passed over. A file
// that is there but cannot be opened still counts, and ReadConfigFile then reports it.
bool Exists(std::string const& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The carriage return is among the blanks so that a file with CRLF line ends reads the same, as
// getline removes only the newline.
std::string Trimmed(std::string const& text) {
  std::size_t const first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  std::size_t const last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

// ReadConfigFile refuses a key that is not in this table, so a new setting has to be added here
// before a file may hold it.
std::vector<ConfigKey> const& ConfigKeys() {
  // An agent option that takes its default from the file names its key
  // as its envname() (cli/cmd_agent.cpp).
  static std::vector<ConfigKey> const keys = {
      {"KJOBS_PROFILE", "the profile (a SQLite file or a postgresql:// URI)"},
      {"KJOBS_KEY_FILE", "the key file that stored secrets are kept with"},
      {"KJOBS_ENGINE", "the program run for sessions that name no engine"},
      {"KJOBS_TZ", "the time zone of wall times"},
      {"KJOBS_LOCK_WAIT", "seconds to wait for a held lock"},
      {"KJOBS_AGENT_MISSED", "the agent's --missed: catch-up or skip"},
      {"KJOBS_AGENT_MAX_PARALLEL", "the agent's --max-parallel"},
      {"KJOBS_AGENT_STOP_TIMEOUT", "the agent's --stop-timeout, in seconds"},
      {"KJOBS_AGENT_NAME", "the agent's --name"},
      {"KJOBS_AGENT_POOLS", "the agent's --pool, comma-separated"},
      {"KJOBS_AGENT_METRICS_FILE", "the agent's --metrics-file"},
  };
  return keys;
}

bool ReadConfigFile(std::string const& path, ConfigFile* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  // Filled apart from *config, which therefore stays as it was when a later line is refused.
  ConfigFile read;
  read.path = path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string const text = Trimmed(line);
    // A '#' starts a comment only at the head of a line: A=b # c keeps "b # c" as its value.
    if (text.empty() || text[0] == '#') continue;
    std::string const where = path + ":" + std::to_string(number) + ": ";
    // The first '=' divides the line, so a value may hold more of them: K=a=b gives K and "a=b".
    std::size_t const equals = text.find('=');
    if (equals == std::string::npos) {
      *error = where + "expected KEY=VALUE";
      return false;
    }
    ConfigSetting setting;
    setting.key = Trimmed(text.substr(0, equals));
    setting.value = Trimmed(text.substr(equals + 1));
    setting.line = number;
    std::vector<ConfigKey> const& keys = ConfigKeys();
    if (std::none_of(keys.begin(), keys.end(),
                     [&](ConfigKey const& key) { return setting.key == key.name; })) {
      std::string names;
      for (ConfigKey const& key : keys) names += (names.empty() ? "" : ", ") + std::string(key.name);
      *error = where + "unknown key \"" + setting.key + "\" (keys: " + names + ")";
      return false;
    }
    std::string& value = setting.value;
    // The length test keeps a lone quote as it is. Trimming came first, so blanks inside quotes
    // survive: " a " in quotes has 5 characters and leaves the middle 3.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.find('\0') != std::string::npos) {
      *error = where + "a value cannot hold a NUL byte";
      return false;
    }
    read.settings.push_back(std::move(setting));
  }
  // getline ends the loop alike at the end of the file and on a read error; without this test a
  // half-read file would pass as whole.
  if (in.bad()) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  *config = std::move(read);
  return true;
}

bool LoadConfigFile(std::function<char const*(char const*)> const& lookup, ConfigFile* config,
                    std::string* error) {
  char const* named = lookup("KJOBS_CONFIG");
  if (named != nullptr && *named != '\0') {
    if (!Exists(named)) {
      *error = std::string("KJOBS_CONFIG names ") + named + ", which does not exist";
      return false;
    }
    return ReadConfigFile(named, config, error);
  }
  std::vector<std::string> candidates;
  char const* xdg = lookup("XDG_CONFIG_HOME");
  char const* home = lookup("HOME");
  // A relative path is treated as unset, so the file found does not depend on the working
  // directory.
  if (xdg != nullptr && *xdg == '/') {
    candidates.push_back(std::string(xdg) + "/kjobs/config");
  } else if (home != nullptr && *home == '/') {
    candidates.push_back(std::string(home) + "/.config/kjobs/config");
  }
  candidates.push_back("/etc/kjobs/config");
  for (std::string const& candidate : candidates) {
    // The first candidate that exists decides: when it is refused, the error is returned and no
    // later one is tried.
    if (Exists(candidate)) return ReadConfigFile(candidate, config, error);
  }
  *config = ConfigFile();
  return true;
}

}  // namespace kjobs
