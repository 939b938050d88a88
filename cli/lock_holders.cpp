// Finding the processes that hold section locks on a profile's file through
// /proc/PID/fdinfo.
#include "cli/lock_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace kjobs {

namespace {

constexpr std::size_t kShownCommand = 60;  // bytes of a holder's command line shown

std::string Slurp(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names under folder that are numbers (processes, open files).
std::vector<std::string> Numbered(std::string const& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent const* entry = readdir(dir)) {
    std::string const name = entry->d_name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

// The command line of process pid, its words joined by blanks and cut short.
std::string CommandOf(std::string const& pid) {
  std::string command = Slurp("/proc/" + pid + "/cmdline");
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  if (command.size() > kShownCommand) command = command.substr(0, kShownCommand) + "...";
  return command;
}

}  // namespace

std::string SqliteLockHolders(std::string const& path) {
  struct stat profile {};
  if (stat(path.c_str(), &profile) != 0) return "";
  // fdinfo names the file as "MAJOR:MINOR:INODE", the device numbers in hex.
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu ", major(profile.st_dev),
                minor(profile.st_dev), static_cast<unsigned long long>(profile.st_ino));
  std::string const self = std::to_string(getpid());
  std::string holders;
  for (std::string const& pid : Numbered("/proc")) {
    if (pid == self) continue;
    bool holds = false;
    for (std::string const& fd : Numbered("/proc/" + pid + "/fdinfo")) {
      std::string const info = Slurp("/proc/" + pid + "/fdinfo/" + fd);
      if (info.find("OFDLCK") != std::string::npos && info.find(device) != std::string::npos) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    std::string const command = CommandOf(pid);
    holders += (holders.empty() ? "" : "; ") + ("process " + pid) +
               (command.empty() ? "" : " (" + command + ")");
  }
  return holders;
}

}  // namespace kjobs
