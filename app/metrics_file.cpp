// The agent's metrics file (metrics_file.h): the whole-file replacement and
// the thread that rewrites it.
#include "app/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "app/metrics_text.h"

namespace kjobs {

namespace {

// Writes a file whole by way of a synced temporary renamed over the path, and does so on one
// worker thread. Refresh only raises asked_ under mutex_ and wakes the worker. Work notes the
// count it is about to serve, writes with the lock released, then sets written_ to that count,
// which is what Drain waits on. A failed write counts as served too, so Drain returns whether or
// not the file changed. The destructor asks once more before it sets stop_, and the worker returns
// only when nothing asked is left.
std::string Failed(std::string const& what, std::string const& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool ReplaceFileWhole(std::string const& path, std::string const& text, std::string* error) {
  std::size_t const slash = path.rfind('/');
  // "m.prom" gives ".", "/m.prom" gives "/" and "/a/m.prom" gives "/a"; the temporary goes there
  // because rename cannot cross file systems.
  std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    *error = "cannot write " + path + ": it names a folder";
    return false;
  }
  std::string temporary = folder + "/." + name + ".tmp-XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  int const fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    *error = Failed("create a temporary file beside", path);
    return false;
  }
  temporary = pattern.data();
  // mkstemp creates the file for its owner alone, and fchmod is not narrowed by the umask.
  bool ok = ::fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t const wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  ok = ok && ::fsync(fd) == 0;
  // Failed reads errno, so the text is made before close and unlink can change it.
  if (!ok) *error = Failed("write", temporary);
  if (::close(fd) != 0 && ok) {
    *error = Failed("write", temporary);
    ok = false;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Failed("rename a temporary file to", path);
    ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself lasts once the folder is synced; a folder that cannot
  // be opened for it leaves the file written all the same.
  int const folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

MetricsFile::MetricsFile(MetricsFileSettings settings) : settings_(std::move(settings)) {
  worker_ = std::thread([this] { Work(); });
}

MetricsFile::~MetricsFile() {
  Refresh();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void MetricsFile::Refresh() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
  }
  wake_.notify_all();
}

void MetricsFile::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed at the call, so asks that come later do not prolong the wait.
  unsigned long const until = asked_;
  done_.wait(lock, [&] { return written_ >= until; });
}

void MetricsFile::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto const asked = [&] { return stop_ || written_ < asked_; };
    // A timeout raises asked_ itself, so the check for the stop below does not take it for one.
    if (settings_.refreshSeconds > 0 && written_ > 0) {
      // Once written, written again when nothing asked for as long.
      if (!wake_.wait_for(lock, std::chrono::seconds(settings_.refreshSeconds), asked)) ++asked_;
    } else {
      wake_.wait(lock, asked);
    }
    if (written_ >= asked_) return;  // stopped with nothing asked
    // Every ask made until now is served by this one rewrite.
    unsigned long const serving = asked_;
    lock.unlock();
    Write();
    lock.lock();
    // Not asked_, which may have grown during the write: with 3 at its start and 5 now, written_
    // becomes 3 and the loop writes once more.
    written_ = serving;
    done_.notify_all();
  }
}

void MetricsFile::Write() {
  UnixTime const now =
      settings_.clock ? settings_.clock() : static_cast<UnixTime>(::time(nullptr));
  std::string text;
  AppStatus const read = WriteMetrics(settings_.profile, settings_.zone, now, settings_.look, &text);
  std::string error;
  if (!read.ok()) {
    error = "cannot read the profile for the metrics file " + settings_.path + ": " +
            StatusText(read.store);
  } else if (ReplaceFileWhole(settings_.path, text, &error)) {
    if (!lastError_.empty() && settings_.log != nullptr) {
      settings_.log->Line("the metrics file " + settings_.path + " is written again");
    }
    lastError_.clear();
    return;
  }
  if (error != lastError_ && settings_.log != nullptr) settings_.log->Line(error);
  lastError_ = error;
}

}  // namespace kjobs
