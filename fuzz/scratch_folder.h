// A folder of scratch files for one fuzzing process, named after the process
// (<base>/kjobs-fuzz-<what>.<pid>). A process that crashes or is stopped
// leaves its folder behind, so making one first removes the folders of the
// processes that have ended.
#ifndef KJOBS_FUZZ_SCRATCH_FOLDER_H_
#define KJOBS_FUZZ_SCRATCH_FOLDER_H_

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"

namespace fuzz {

// Removes a folder of plain files.
inline void RemoveFolder(std::string const& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string const name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

inline std::string MakeScratchFolder(std::string const& base, std::string const& what) {
  std::string const prefix = "kjobs-fuzz-" + what + ".";
  if (DIR* dir = opendir(base.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string const name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      char* end = nullptr;
      long const pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
      if (pid <= 0 || *end != '\0' || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
        continue;
      }
      RemoveFolder(base + "/" + name);
    }
    closedir(dir);
  }
  std::string const folder = base + "/" + prefix + std::to_string(getpid());
  RemoveFolder(folder);  // left by an ended process whose number came round again
  if (mkdir(folder.c_str(), 0700) != 0) Fail("a scratch folder", folder);
  return folder;
}

// $TMPDIR when it names a folder, else /tmp.
inline std::string TemporaryBase() {
  char const* const tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

}  // namespace fuzz

#endif  // KJOBS_FUZZ_SCRATCH_FOLDER_H_
