// Readying a session's engine (engine_launch.h): finding the adapter and the
// tool, the variables the engine gets, the secrets decrypted at the last
// moment, and the private result file.
#include "engines/engine_launch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "outside/base_services.h"

#ifndef KJOBS_INSTALL_ADAPTER_DIR
// Used only when the build defines no folder of its own; AdapterProgram falls back on it.
#define KJOBS_INSTALL_ADAPTER_DIR "/usr/local/libexec/kjobs"
#endif

namespace kjobs {

namespace {

// The folder of the shared object or program that holds this function.
std::string ModuleFolder() {
  Dl_info info;
  // The function looks up its own address, which finds the library when this code is linked into
  // one and the program otherwise.
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  std::string path(info.dli_fname);
  std::size_t const slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Keeps the slash for an object directly in the root folder: "/x.so" gives "/", while
  // "/opt/lib/x.so" gives "/opt/lib".
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The test for a regular file matters because access() with X_OK also succeeds for a folder that
// may be searched.
bool Executable(std::string const& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The first executable name along path ("" when none).
std::string OnPath(std::string const& name, std::string const& path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t const colon = path.find(':', start);
    std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos
                                                                        : colon - start);
    // An empty element means the current folder, as in a shell: ":/bin" looks in "." and then in
    // /bin. An empty path is one such element.
    if (folder.empty()) folder = ".";
    if (Executable(folder + "/" + name)) return folder + "/" + name;
    if (colon == std::string::npos) return std::string();
    start = colon + 1;
  }
}

// The last entry of the name wins. When there is none the result is a default search path, so this
// suits PATH and no other variable; a "PATH=" entry counts as found and gives "".
std::string ValueOf(std::vector<std::string> const& environment, std::string const& name) {
  // With the "=" in the prefix, a longer name such as PATHS does not match PATH.
  std::string const prefix = name + "=";
  std::string value;
  bool found = false;
  for (std::string const& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      value = entry.substr(prefix.size());
      found = true;
    }
  }
  return found ? value : std::string("/usr/local/bin:/usr/bin:/bin");
}

std::string Lines(std::vector<std::string> const& texts) {
  std::string joined;
  for (std::string const& text : texts) joined += (joined.empty() ? "" : "\n") + text;
  return joined;
}

void Wipe(std::string* text) {
  // The bytes are overwritten before clear(), which only sets the length to 0 and can leave the
  // text in the buffer.
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

}  // namespace

std::string AdapterProgram(std::string const& engine) {
  if (engine != "restic" && engine != "borg") return std::string();
  std::string const name = "kjobs-" + engine;
  std::string const folder = ModuleFolder();
  if (!folder.empty()) {
    // From a library in /opt/lib this is /opt/lib/../libexec/kjobs/kjobs-restic, so an
    // installation that is moved as a whole keeps finding its adapters.
    std::string const beside = folder + "/../libexec/kjobs/" + name;
    if (Executable(beside)) return beside;
  }
  // Returned without a test, so that EngineMissing can name the place where the adapter was
  // expected.
  return std::string(KJOBS_INSTALL_ADAPTER_DIR) + "/" + name;
}

std::string EngineMissing(EngineSettings const& settings, std::string const& path) {
  if (!settings.KnownEngine()) return std::string();
  std::string const adapter = AdapterProgram(settings.engine);
  if (!Executable(adapter)) {
    return "the " + settings.engine + " adapter is not installed (" + adapter + ")";
  }
  // A PATH among the session's variables replaces the inherited one, because the launch sets those
  // variables over the inherited environment. The tool is thus looked for where the engine will
  // look.
  std::string lookIn = path;
  for (auto const& [name, value] : settings.environment) {
    if (name == "PATH") lookIn = value;
  }
  if (OnPath(settings.engine, lookIn).empty()) return settings.engine + " is not installed";
  return std::string();
}

std::string ProgramMissing(std::string const& program, std::string const& path) {
  if (program.empty()) return "an empty program name";
  // A name with a slash is taken as a path and is not looked up, as exec does it.
  bool const found = program.find('/') != std::string::npos ? Executable(program)
                                                              : !OnPath(program, path).empty();
  return found ? std::string() : program + " is not found";
}

EngineLaunch::~EngineLaunch() {
  for (std::string& entry : environment_) Wipe(&entry);
  // Finish sets the descriptor back to -1, which keeps this from closing it a second time.
  if (resultFd_ >= 0) close(resultFd_);
}

// Wipes what Prepare has gathered so far, so secrets decrypted before the failing one do not
// linger. It returns false for Prepare to pass on.
bool EngineLaunch::Fail(int status, std::string line) {
  exitStatus_ = status;
  failure_ = std::move(line);
  for (std::string& entry : environment_) Wipe(&entry);
  environment_.clear();
  return false;
}

// The session's settings go before the run's command: a known engine runs its adapter, another
// engine value runs as the program itself, and runCommand counts only when the session names no
// engine. Statuses and reasons of a refusal go through Fail.
bool EngineLaunch::Prepare(EngineJob const& job, std::vector<std::string> const& runCommand,
                           std::vector<std::string> const& inherited) {
  EngineSettings const& settings = job.settings;
  if (settings.KnownEngine()) {
    std::string const missing = EngineMissing(settings, ValueOf(inherited, "PATH"));
    if (!missing.empty()) return Fail(127, missing);
    command_ = {AdapterProgram(settings.engine)};
    for (std::string const& path : job.selections) {
      // KJOBS_PATHS holds one path per line, so a path with a line break would reach the adapter
      // as two paths.
      if (path.find('\n') != std::string::npos) {
        return Fail(64, "a selected path of " + job.session +
                            " holds a line break, which the adapters cannot take");
      }
    }
  } else if (!settings.engine.empty()) {
    command_ = {settings.engine};
  } else if (!runCommand.empty()) {
    command_ = runCommand;
  } else {
    return Fail(127, "session " + job.session +
                         " names no engine (kjobs set " + job.session +
                         " --engine ...) and no command was given (after -- or in KJOBS_ENGINE)");
  }

  resultFd_ = memfd_create("kjobs-result", MFD_CLOEXEC);

  // Room for every entry first: a vector that grows leaves copies of short
  // (in-place) secrets in the storage it frees.
  environment_.reserve(environment_.size() + settings.environment.size() +
                       settings.secrets.size() + 9);
  // The 9 places reserved beyond the session's own entries are for the eight KJOBS_ settings below
  // and KJOBS_RESULT_FILE. Another entry here needs a higher number, or the vector may grow after
  // secrets are in it.
  for (auto const& [name, value] : settings.environment) environment_.push_back(name + "=" + value);
  for (auto const& [name, sealed] : settings.secrets) {
    QString plain;
    // A result of 0 is the failure. One unreadable secret stops the launch, so the engine does not
    // start with a part of its variables.
    if (PW1_Decrypt(QString(sealed), &plain) == 0) {
      return Fail(78, "the stored secret " + name + " of " + job.session +
                          " cannot be read with this machine's key file (KJOBS_KEY_FILE)");
    }
    environment_.push_back(name + "=" + plain.Str());
    // Wiped as soon as the entry is built. The cast is needed because Str() gives only const
    // access, and plain itself is a local that is not const.
    Wipe(const_cast<std::string*>(&plain.Str()));
  }
  environment_.push_back("KJOBS_REPOSITORY=" + settings.repository);
  environment_.push_back("KJOBS_PATHS=" + Lines(job.selections));
  environment_.push_back("KJOBS_EXCLUDES=" + Lines(settings.excludes));
  environment_.push_back("KJOBS_KEEP_DAILY=" + std::to_string(settings.keepDaily));
  environment_.push_back("KJOBS_KEEP_WEEKLY=" + std::to_string(settings.keepWeekly));
  environment_.push_back("KJOBS_KEEP_MONTHLY=" + std::to_string(settings.keepMonthly));
  environment_.push_back("KJOBS_RESTORE_TARGET=" + job.restoreTarget);
  environment_.push_back("KJOBS_SNAPSHOT=" + settings.snapshot);
  if (resultFd_ >= 0) {
    // The path holds the descriptor's number, so it is right in the engine only if the descriptor
    // is inherited under that same number.
    environment_.push_back("KJOBS_RESULT_FILE=/dev/fd/" + std::to_string(resultFd_));
  }
  return true;
}

void EngineLaunch::ForgetEnvironment() {
  for (std::string& entry : environment_) Wipe(&entry);
  environment_.clear();
}

bool EngineLaunch::Finish(EngineResult* result, std::string* why) {
  *result = EngineResult();
  // Without a result file the run simply has no figures, which is a success with nothing known.
  if (resultFd_ < 0) return true;
  bool const read = ReadEngineResultFrom(resultFd_, result, why);
  close(resultFd_);
  // After this a second Finish gives an empty result and true, and the destructor cannot close a
  // number that has since been given to another file.
  resultFd_ = -1;
  return read;
}

}  // namespace kjobs
