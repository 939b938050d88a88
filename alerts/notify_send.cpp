// The four ways a notice leaves kjobs (notify_send.h): programs started with
// posix_spawn and watched to their time limit, and HTTP(S) requests through
// http_client_internal.h.
#include "alerts/notify_send.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "alerts/http_client_internal.h"

namespace kjobs {

namespace {

// Each pointer into texts, and the null that ends them.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  // The pointers reach into the strings themselves, so texts must outlive them and must not be
  // changed until the spawn is done. RunProgram takes argv and env by value for this reason: the
  // exec interface wants char*, not const char*.
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Runs argv (looked up in the environment's PATH) with env, input on its
// standard input, its output to the agent's standard error, in a process
// group of its own; stopped (SIGTERM, then SIGKILL two seconds on) past
// timeoutSeconds. True when it exited 0.
bool RunProgram(std::vector<std::string> argv, std::vector<std::string> env,
                std::string const& input, long timeoutSeconds, std::string* error) {
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both ends out of programs started from other threads meanwhile; the copy
  // that dup2 makes as descriptor 0 does not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // Nothing the agent holds open reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // Blocked and ignored signals are inherited through exec. Without the empty mask and the default
  // actions, a program could start deaf to the SIGTERM that ends it at its time limit.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Group 0 means a new group whose id is the program's pid. The kill(-pid) below therefore also
  // reaches children that stay in the group, and leaves the agent's own group alone.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> vars = Pointers(env);
  // posix_spawnp looks the program up in this process's PATH; the
  // environment's is the one meant.
  std::string program = argv[0];
  // A name with a slash is taken as a path and not searched for. Otherwise the last PATH entry in
  // env wins over the default folders, and an empty folder means the working directory, as in a
  // shell. If nothing matches, the bare name goes to posix_spawn, which does no search of its own.
  if (program.find('/') == std::string::npos) {
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (std::string const& entry : env) {
      if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
    }
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t const colon = path.find(':', start);
      std::string const folder =
          path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::string const candidate = (folder.empty() ? "." : folder) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  pid_t pid = -1;
  int const spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(),
                                  vars.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The agent must drop its copy of the read end: while it is open, a write to a program that has
  // exited gets no EPIPE and could block on a full pipe.
  close(pipeFds[0]);
  if (spawned != 0) {
    close(pipeFds[1]);
    *error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  // The input is small (a mail); a program that does not read it gets EPIPE
  // here, not a signal: MSG_NOSIGNAL has no pipe twin, so SIGPIPE is held.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  // A SIGPIPE raised by write goes to the writing thread, so blocking it in this thread is enough
  // and leaves the other threads' handling as it is.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  for (std::size_t written = 0; written < input.size();) {
    ssize_t const n = write(pipeFds[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A program that closed its input early is not an error in itself; its exit status decides
    // below.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Closing the write end gives the program its end of file. With it left open, a program that
  // reads to the end would wait until its time limit. A notify command has empty input and meets
  // the end at once.
  close(pipeFds[1]);
  timespec const zero = {0, 0};
  // Takes a SIGPIPE that is still pending, without waiting. It has to happen before the old mask
  // returns, or the signal would be delivered then, and its default action ends the process.
  while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  auto const started = std::chrono::steady_clock::now();
  bool terminated = false;
  bool killed = false;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the program runs, so the loop can watch the clock as well; an exit
    // is noticed about 20 ms late at most.
    pid_t const done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    auto const ran = std::chrono::steady_clock::now() - started;
    // With a limit of 60 seconds, SIGTERM goes out once at 60 and SIGKILL once at 62 if the
    // program is still there. The flags keep each from being sent again on every round.
    if (!terminated && ran >= std::chrono::seconds(timeoutSeconds)) {
      kill(-pid, SIGTERM);
      terminated = true;
    }
    if (!killed && ran >= std::chrono::seconds(timeoutSeconds + 2)) {
      kill(-pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Tested before the exit status: a program that answers SIGTERM by exiting 0 still counts as
  // having run out of time.
  if (terminated) {
    *error = argv[0] + " ran longer than its time limit of " + std::to_string(timeoutSeconds) +
             " s";
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = WIFEXITED(status) ? argv[0] + " exited with status " + std::to_string(WEXITSTATUS(status))
                             : argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
  return false;
}

// Drops each "KJOBS_...=" entry of the base environment before adding the notice's own, so a value
// inherited from the agent cannot stand beside or in place of the notice's. This also holds back
// settings such as KJOBS_KEY_FILE.
std::vector<std::string> WithNotice(std::vector<std::string> env, Notice const& notice) {
  std::vector<std::string> const own = NoticeEnvironment(notice);
  std::vector<std::string> kept;
  for (std::string& entry : env) {
    std::string const name = entry.substr(0, entry.find('=') + 1);
    bool shadowed = name.rfind("KJOBS_", 0) == 0;
    if (!shadowed) kept.push_back(std::move(entry));
  }
  kept.insert(kept.end(), own.begin(), own.end());
  return kept;
}

// sendmail in the environment's PATH, else where mail transfer agents put it.
std::string FindSendmail(std::vector<std::string> const& env) {
  std::string path;
  for (std::string const& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  }
  // The usual folders are appended, so a sendmail in PATH wins. Without a PATH entry the text
  // starts with a colon; the empty folder this gives is skipped, not read as the working
  // directory. The result holds a slash, so RunProgram does not search again.
  path += ":/usr/sbin:/usr/lib:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t const colon = path.find(':', start);
    std::string const folder =
        path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty()) {
      std::string const candidate = folder + "/sendmail";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

// Calls once until it returns true or the attempts run out; fewer than one attempt counts as one.
// With 3 attempts and a backoff of 1000 ms the waits are 1000 and 2000 ms, and none follows the
// last failure. The error is cleared before each try, so the outcome holds only the latest one's.
DeliveryOutcome Retried(std::function<bool(std::string*)> const& once,
                        DeliveryOptions const& options) {
  DeliveryOutcome outcome;
  long long wait = options.backoffMs;
  for (int attempt = 1; attempt <= std::max(1, options.attempts); ++attempt) {
    if (attempt > 1) {
      if (options.sleep) options.sleep(wait);
      else std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      wait *= 2;
    }
    outcome.attempts = attempt;
    outcome.error.clear();
    if (once(&outcome.error)) {
      outcome.delivered = true;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace

// Trailing slashes go first, so a base ending in "/" does not yield "//start". For run r7, "start"
// gives BASE/start?rid=r7, "missed" gives BASE/fail?rid=r7 and "recovered" gives BASE?rid=r7. An
// empty run id leaves the query out.
std::string PingUrl(std::string const& base, std::string const& happening,
                    std::string const& runId) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (happening == "start") {
    url += "/start";
  } else if (happening == "failure" || happening == "timed-out" || happening == "missed") {
    url += "/fail";
  } else if (happening != "success" && happening != "recovered" && happening != "test") {
    return "";
  }
  if (!runId.empty()) url += "?rid=" + runId;
  return url;
}

namespace {

// clear() alone leaves the characters in memory. OPENSSL_cleanse overwrites them in a way the
// compiler does not optimize out, and must come first, while the size is still known.
void WipeText(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

// The target's header lines and URL, opened from what is stored:
// held only for the request. False when a sealed one does not open.
bool OpenSecrets(NotifyTarget const& target, alerts_detail::HttpRequest* request) {
  // A failure part way leaves the headers opened so far in the request, so the caller must call
  // WipeSecrets after false as well.
  for (NotifyHeader const& header : target.headers) {
    std::string value;
    if (!UnsealNotifySecret(header.value, &value)) return false;
    request->headers.push_back(header.name + ": " + value);
    WipeText(&value);
  }
  return UnsealNotifySecret(target.url, &request->url);
}

void WipeSecrets(alerts_detail::HttpRequest* request) {
  for (std::string& line : request->headers) WipeText(&line);
  WipeText(&request->url);
}

constexpr char kUnopened[] =
    "a stored secret of the target (a header's value or its URL) cannot be read with "
    "this machine's key file (KJOBS_KEY_FILE)";

}  // namespace

// Programs and mails go through RunProgram once; webhooks and pings build one request and send it
// through Retried. Each way out of the request branch passes WipeSecrets, and a new return there
// must do the same.
DeliveryOutcome Deliver(NotifyTarget const& target, Notice const& notice,
                        DeliveryOptions const& options) {
  DeliveryOutcome outcome;
  switch (target.kind) {
    case NotifyKind::kCommand:
      outcome.attempts = 1;
      outcome.delivered = RunProgram(target.command, WithNotice(options.environment, notice), "",
                                     options.commandTimeoutSeconds, &outcome.error);
      return outcome;
    case NotifyKind::kEmail: {
      outcome.attempts = 1;
      std::string const sendmail = FindSendmail(options.environment);
      if (sendmail.empty()) {
        outcome.error = "no sendmail found (in PATH, /usr/sbin or /usr/lib): a mail needs a "
                        "mail transfer agent that provides sendmail -t";
        return outcome;
      }
      // With -t, sendmail takes the recipients from the mail's own header lines, so the address
      // travels in the input and not as an argument.
      outcome.delivered = RunProgram({sendmail, "-t"}, WithNotice(options.environment, notice),
                                     NoticeMail(notice, target.address),
                                     options.commandTimeoutSeconds, &outcome.error);
      return outcome;
    }
    case NotifyKind::kWebhook:
    case NotifyKind::kPing: {
      alerts_detail::HttpRequest request;
      if (!OpenSecrets(target, &request)) {
        WipeSecrets(&request);
        // Reported as one failed attempt although nothing was sent. It is not retried, since the
        // stored secret and the key would be the same on the next try.
        outcome.attempts = 1;
        outcome.error = kUnopened;
        return outcome;
      }
      if (target.kind == NotifyKind::kWebhook) {
        request.post = true;
        request.body = NoticeDocument(notice);
      } else {
        // base now holds the opened URL in clear, so it is wiped as soon as the ping's URL has
        // been built from it.
        std::string base = std::move(request.url);
        request.url = PingUrl(base, notice.happening, notice.run.entry.runId);
        WipeText(&base);
        if (request.url.empty()) {
          WipeSecrets(&request);
          // Skipped tells this apart from a failure: delivered is false here too, but there is no
          // error and attempts stays 0.
          outcome.skipped = true;
          return outcome;
        }
      }
      request.timeoutSeconds = options.httpTimeoutSeconds;
      // Each attempt uses the same opened request, so the secrets stay in memory through the waits
      // in between and are wiped only after the last try.
      outcome = Retried(
          [&](std::string* error) { return alerts_detail::SendHttp(request, error); }, options);
      WipeSecrets(&request);
      return outcome;
    }
  }
  return outcome;
}

}  // namespace kjobs
