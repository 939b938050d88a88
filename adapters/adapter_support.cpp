// The adapters' shared part (adapter_support.h).
#include "adapters/adapter_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// Turns environment variables into a backup job, runs the tool for it and records how that ended.
// RunAdapter notes the time, has ReadJob fill a Job and passes both to the handler for the job's
// operation. Handlers start the tool through RunTool, which relays its error lines and keeps the
// last one shown. Finish takes that status and text into the result document and returns the exit
// code. CountTree totals through two file-level counters, so its walks must not overlap.
extern char** environ;

namespace kjobs::adapter {

namespace {

// Unset and empty variables look the same to callers; the null check matters because a std::string
// cannot be built from null.
std::string Variable(char const* name) {
  char const* const value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> LinesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t const end = text.find('\n', start);
    std::string const line = text.substr(start, end == std::string::npos ? end : end - start);
    // Blank lines are dropped, so "a\n\nb" gives a and b, and a trailing newline adds no empty
    // path or pattern.
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Unset or non-numeric text parses to 0 and "-3" is raised to 0, which KeepOptions takes as no
// rule.
long Count(char const* name) {
  return std::max(0L, std::strtol(Variable(name).c_str(), nullptr, 10));
}

long long countedFiles = 0;
long long countedBytes = 0;

// nftw hands its callback no caller data, hence the counters above. FTW_F also covers devices and
// pipes, so the mode is tested too; returning 0 keeps the walk going.
int CountOne(char const*, struct stat const* info, int kind, struct FTW*) {
  if (kind == FTW_F && S_ISREG(info->st_mode)) {
    ++countedFiles;
    countedBytes += info->st_size;
  }
  return 0;
}

}  // namespace

Job ReadJob(std::string const& tool) {
  Job job;
  job.tool = tool;
  job.session = Variable("KJOBS_SESSION");
  job.operation = Variable("KJOBS_OPERATION");
  job.repository = Variable("KJOBS_REPOSITORY");
  job.paths = LinesOf(Variable("KJOBS_PATHS"));
  job.excludes = LinesOf(Variable("KJOBS_EXCLUDES"));
  job.keepDaily = Count("KJOBS_KEEP_DAILY");
  job.keepWeekly = Count("KJOBS_KEEP_WEEKLY");
  job.keepMonthly = Count("KJOBS_KEEP_MONTHLY");
  job.target = Variable("KJOBS_RESTORE_TARGET");
  job.snapshot = Variable("KJOBS_SNAPSHOT");
  job.resultFile = Variable("KJOBS_RESULT_FILE");
  return job;
}

ToolEnd RunTool(ToolRun const& run, std::string* out) {
  ToolEnd end;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec leaves the tool only the copies that dup2 puts on 1 and 2.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    end.status = 127;
    end.lastError = std::string("cannot make a pipe: ") + std::strerror(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out != nullptr ? outPipe[1] : errPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
  std::vector<char*> argv;
  for (std::string const& word : run.argv) argv.push_back(const_cast<char*>(word.c_str()));
  // posix_spawnp needs the null terminator. The pointers borrow from run.argv, which must hold at
  // least the program name.
  argv.push_back(nullptr);
  pid_t pid = -1;
  int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see end of file and the
  // loop would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    end.status = 127;
    end.lastError = "cannot start " + run.argv[0] + ": " + std::strerror(spawned);
    return end;
  }
  std::string pending;
  // Shows the complete lines in pending and keeps an unfinished tail for the next read; with all
  // set, the tail goes too. From "a\r\nb" it shows a and holds b.
  auto errorText = [&](bool all) {
    for (std::size_t newline = pending.find('\n'); newline != std::string::npos || (all && !pending.empty());
         newline = pending.find('\n')) {
      std::string line = pending.substr(0, newline);
      // npos + 1 wraps to 0 and would erase nothing, looping forever on the last unterminated
      // line.
      pending.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string const shown = run.errorLine ? run.errorLine(line) : line;
      if (shown.empty()) continue;
      std::cerr << shown << '\n';
      end.lastError = shown;
    }
  };
  bool outOpen = true;
  bool errOpen = true;
  char buffer[8192];
  while (outOpen || errOpen) {
    // poll ignores a negative descriptor, so a finished stream no longer wakes the loop while the
    // other is still read.
    pollfd watched[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int which = 0; which < 2; ++which) {
      // A closed pipe can report POLLHUP without POLLIN; it must still be read to reach end of
      // file.
      if ((watched[which].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t const got = read(watched[which].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (which == 0 ? outOpen : errOpen) = false;
        continue;
      }
      if (which == 0) {
        // With a null out nothing holds the output pipe's write end, so its first read is end of
        // file and this line is not reached.
        out->append(buffer, static_cast<std::size_t>(got));
      } else {
        pending.append(buffer, static_cast<std::size_t>(got));
        errorText(false);
      }
    }
  }
  errorText(true);
  std::cerr.flush();
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by signal 9 gives 137.
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

bool LocalRepository(std::string const& repository) {
  if (repository.empty()) return false;
  // The leading slash is tested first, so "/srv/a:b" is local while "host:repo" is not.
  if (repository[0] == '/') return true;
  return repository.find(':') == std::string::npos;
}

bool FileExists(std::string const& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void CountTree(std::string const& folder, long long* files, long long* bytes) {
  countedFiles = 0;
  countedBytes = 0;
  // FTW_PHYS keeps the walk from following symbolic links, so nothing outside the folder is
  // counted through them; 32 caps the directories held open.
  nftw(folder.c_str(), CountOne, 32, FTW_PHYS);
  *files = countedFiles;
  *bytes = countedBytes;
}

std::vector<std::string> KeepOptions(Job const& job) {
  struct Rule {
    char const* option;
    long count;
  };
  std::vector<std::string> options;
  for (Rule const rule : {Rule{"--keep-daily", job.keepDaily}, Rule{"--keep-weekly", job.keepWeekly},
                          Rule{"--keep-monthly", job.keepMonthly}}) {
    // Counts of 7 daily, 0 weekly and 6 monthly give --keep-daily 7 --keep-monthly 6.
    if (rule.count > 0) options.insert(options.end(), {rule.option, std::to_string(rule.count)});
  }
  return options;
}

int Finish(Job const& job, EngineResult result, int status, std::string const& error,
           std::chrono::steady_clock::time_point started) {
  result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  // A tool can fail without a word, so the document still gets a reason, such as "borg failed".
  if (status != 0) result.error = error.empty() ? job.tool + " failed" : error;
  if (!job.resultFile.empty()) {
    std::string const document = EngineResultDocument(result);
    if (FILE* file = std::fopen(job.resultFile.c_str(), "w")) {
      std::fwrite(document.data(), 1, document.size(), file);
      std::fclose(file);
    }
  }
  return status;
}

void Say(Job const& job, std::string const& line) {
  std::cerr << "kjobs-" << job.tool << ": " << line << '\n';
}

int RunAdapter(std::string const& tool, Operations const& operations) {
  auto const started = std::chrono::steady_clock::now();
  Job const job = ReadJob(tool);
  if (job.operation == "backup") return operations.backup(job, started);
  if (job.operation == "restore") return operations.restore(job, started);
  if (job.operation == "compare") return operations.compare(job, started);
  // An unknown operation still goes through Finish, so the result document carries the reason.
  return Finish(job, EngineResult(), 64,
                "no such operation \"" + job.operation + "\" (backup, restore or compare)", started);
}

}  // namespace kjobs::adapter
