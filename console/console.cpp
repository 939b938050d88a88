// The console's server on the HTTP library: the checks made before any
// route (Host, token, origin of a change), the routes (the page, its
// assets, the API), the headers of every answer (a strict
// Content-Security-Policy among them) and a bounded pool of workers.
#include "console/console.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "console/console_api.h"
#include "console/console_assets.h"
#include "console/console_auth.h"

namespace kjobs {

namespace {

// A request's body is a small JSON object; anything larger is refused (413)
// before it is read.
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kWorkers = 16;
// Connections accepted but not yet served; beyond it the server stops
// accepting until a worker is free, and the kernel's backlog holds the rest.
constexpr std::size_t kMaxQueued = 256;
// Connections the kernel holds beyond those (capped by net.core.somaxconn).
constexpr int kBacklog = 1024;

// Nothing is loaded from another origin, no script is inline, no page may
// frame the console.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// A pool of workers whose queue is bounded: when it is full, the thread
// that accepts connections waits for room instead of queueing without end.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool() {
    for (std::size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < kMaxQueued || stopping_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;  // stopping, and all served
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

void JsonError(httplib::Response& res, int status, std::string const& why, int exitCode = -1) {
  nlohmann::ordered_json body = {{"error", why}};
  if (exitCode >= 0) body["exit-status"] = exitCode;
  res.status = status;
  res.set_content(body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                  "application/json");
}

void Refuse(httplib::Request const& req, httplib::Response& res, int status, std::string const& why) {
  if (req.path.rfind("/api/", 0) == 0) {
    JsonError(res, status, why);
  } else {
    res.status = status;
    res.set_content("kjobs console: " + why + "\n", "text/plain; charset=utf-8");
  }
}

// The token of a request: "Authorization: Bearer T", the console's cookie,
// or "?token=T" (the URL printed at start; the page then keeps the cookie).
std::string TokenOf(httplib::Request const& req, std::string const& cookieName, bool* fromQuery) {
  *fromQuery = false;
  std::string const authorization = req.get_header_value("Authorization");
  if (authorization.rfind("Bearer ", 0) == 0) return authorization.substr(7);
  std::string const cookies = req.get_header_value("Cookie");
  std::size_t start = 0;
  while (start < cookies.size()) {
    std::size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    if (pair.rfind(cookieName + "=", 0) == 0) return pair.substr(cookieName.size() + 1);
    start = end + 1;
  }
  if (req.has_param("token")) {
    *fromQuery = true;
    return req.get_param_value("token");
  }
  return "";
}

class ConsoleServer : public Console {
 public:
  ConsoleServer(ConsoleSettings const& settings, ConsoleHost* host) : settings_(settings), host_(host) {}

  bool Open(std::string* error) {
    loopback_ = IsLoopback(settings_.host);
    bool const tls = !settings_.tlsCert.empty() || !settings_.tlsKey.empty();
    if (tls && (settings_.tlsCert.empty() || settings_.tlsKey.empty())) {
      *error = "--tls-cert and --tls-key go together";
      return false;
    }
    if (!loopback_ && !tls) {
      *error = "the console listens on " + settings_.host +
               " only over HTTPS: give --tls-cert and --tls-key, or listen on 127.0.0.1";
      return false;
    }
    if (!LoadOrMakeToken(settings_.tokenFile, &token_, &tokenMade_, error)) return false;
    if (!settings_.readOnlyTokenFile.empty() &&
        !LoadOrMakeToken(settings_.readOnlyTokenFile, &readOnlyToken_, &readOnlyMade_, error)) {
      return false;
    }
    if (tls) {
      auto server = std::make_unique<httplib::SSLServer>(settings_.tlsCert.c_str(),
                                                         settings_.tlsKey.c_str());
      if (!server->is_valid()) {
        *error = "cannot use the certificate " + settings_.tlsCert + " with the key " +
                 settings_.tlsKey;
        return false;
      }
      server_ = std::move(server);
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    Configure();
    // The library listens with a backlog of 5; connections beyond it wait
    // for SYN cookies and retries, which under a burst ends some of them
    // with a reset. The socket is found before it is bound, and its backlog
    // raised once it listens (listen again changes only the backlog).
    int listening = -1;
    server_->set_socket_options([&listening](int fd) {
      listening = fd;
      fcntl(fd, F_SETFD, FD_CLOEXEC);  // the library leaves it inheritable
      int const yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    std::string const bound = settings_.host == "[::1]" ? "::1" : settings_.host;
    if (settings_.port == 0) {
      port_ = server_->bind_to_any_port(bound);
    } else if (server_->bind_to_port(bound, settings_.port)) {
      port_ = settings_.port;
    } else if (!settings_.portGiven) {
      port_ = server_->bind_to_any_port(bound);  // 8470 is taken: any free port
    }
    if (port_ <= 0) {
      *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
               " (taken, or not an address of this machine)";
      return false;
    }
    if (listening >= 0) ::listen(listening, kBacklog);
    cookie_ = "kjobs-console-" + std::to_string(port_);
    return true;
  }

  std::string Url() const override {
    std::string const host = settings_.host.find(':') != std::string::npos && settings_.host[0] != '['
                                 ? "[" + settings_.host + "]"
                                 : settings_.host;
    return scheme_ + "://" + host + ":" + std::to_string(port_) + "/";
  }

  std::vector<std::string> StartLines() const override {
    std::vector<std::string> lines = {"console at " + Url()};
    if (tokenMade_) lines.push_back("open " + Url() + "?token=" + token_);
    else lines.push_back("its token is in " + settings_.tokenFile);
    if (readOnlyMade_) lines.push_back("read-only: " + Url() + "?token=" + readOnlyToken_);
    return lines;
  }

  void Serve() override { server_->listen_after_bind(); }
  void Stop() override { server_->stop(); }

 private:
  void Configure() {
    server_->new_task_queue = [] { return new BoundedPool(); };
    server_->set_payload_max_length(kMaxBody);
    server_->set_keep_alive_timeout(2);
    server_->set_read_timeout(10);
    server_->set_write_timeout(10);
    server_->set_default_headers({{"Content-Security-Policy", kPolicy},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"X-Frame-Options", "DENY"},
                                  {"Referrer-Policy", "no-referrer"},
                                  {"Cross-Origin-Resource-Policy", "same-origin"},
                                  {"Cache-Control", "no-store"}});
    server_->set_error_handler([](httplib::Request const& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      std::string const why = res.status == 413   ? "the request's body is too large"
                              : res.status == 404 ? "not found"
                                                  : "refused";
      Refuse(req, res, res.status, why);
    });
    server_->set_exception_handler(
        [](httplib::Request const& req, httplib::Response& res, std::exception_ptr) {
          Refuse(req, res, 500, "the console failed to answer");
        });

    // Every route checks the request first, once its body is read: a
    // refusal that left a body unread would end the connection with a reset
    // before the client read the answer.
    auto checked = [this](void (ConsoleServer::*route)(httplib::Request const&, httplib::Response&)) {
      return [this, route](httplib::Request const& req, httplib::Response& res) {
        if (Check(req, res)) (this->*route)(req, res);
      };
    };
    server_->Get("/", checked(&ConsoleServer::Page));
    server_->Get(R"(/assets/(.*))", checked(&ConsoleServer::Asset));
    server_->Get(R"(/api/(.*))", checked(&ConsoleServer::Api));
    server_->Post(R"(/api/(.*))", checked(&ConsoleServer::Api));
    server_->Put(R"(/api/(.*))", checked(&ConsoleServer::Api));
    server_->Delete(R"(/api/(.*))", checked(&ConsoleServer::Api));
    server_->Patch(R"(/api/(.*))", checked(&ConsoleServer::Api));
    // Anything else is not found, but only to those with the token.
    server_->Get(R"(.*)", checked(&ConsoleServer::NotFound));
    server_->Post(R"(.*)", checked(&ConsoleServer::NotFound));
    server_->Put(R"(.*)", checked(&ConsoleServer::NotFound));
    server_->Delete(R"(.*)", checked(&ConsoleServer::NotFound));
    server_->Patch(R"(.*)", checked(&ConsoleServer::NotFound));
  }

  void Page(httplib::Request const&, httplib::Response& res) {
    ConsoleAsset const* asset = FindAsset("index.html");
    res.set_content(reinterpret_cast<char const*>(asset->data), asset->size, asset->type);
  }

  void Asset(httplib::Request const& req, httplib::Response& res) {
    ConsoleAsset const* asset = FindAsset(req.matches[1].str());
    if (asset == nullptr || std::string(asset->name) == "index.html") {
      Refuse(req, res, 404, "no such asset");
      return;
    }
    res.set_content(reinterpret_cast<char const*>(asset->data), asset->size, asset->type);
  }

  void NotFound(httplib::Request const& req, httplib::Response& res) {
    Refuse(req, res, 404, "not found");
  }

  // Host, token, and for a change the full token and its origin. Returns
  // false with the refusal in res.
  bool Check(httplib::Request const& req, httplib::Response& res) {
    std::string const host = req.get_header_value("Host");
    if (!HostServed(host, loopback_, port_)) {
      Refuse(req, res, 421, "this console is not served as " + host);
      return false;
    }
    bool fromQuery = false;
    std::string const given = TokenOf(req, cookie_, &fromQuery);
    Access const access = AccessOf(given, token_, readOnlyToken_);
    if (access == Access::kNone) {
      Refuse(req, res, 401, "a token is needed: open the URL `kjobs serve` printed, or send "
                            "\"Authorization: Bearer TOKEN\" (the token is in " +
                                settings_.tokenFile + ")");
      return false;
    }
    bool const reads = req.method == "GET" || req.method == "HEAD";
    if (!reads) {
      if (!SameOrigin(req.get_header_value("Origin"), scheme_, host)) {
        Refuse(req, res, 403, "a change must come from the console's own page (its Origin is " +
                                  scheme_ + "://" + host + ")");
        return false;
      }
      if (access != Access::kFull) {
        Refuse(req, res, 403, "the read-only token changes nothing");
        return false;
      }
    }
    if (fromQuery && reads && req.path.rfind("/api/", 0) != 0) {
      // The page keeps the token in a cookie of its own and drops it from
      // the address, so that it stays out of the history and the screen.
      res.status = 303;
      res.set_header("Location", req.path);
      res.set_header("Set-Cookie", cookie_ + "=" + given +
                                       "; Path=/; HttpOnly; SameSite=Strict" +
                                       (scheme_ == "https" ? "; Secure" : ""));
      return false;
    }
    return true;
  }

  void Api(httplib::Request const& req, httplib::Response& res) {
    ApiCall const call = CallOf(
        req.method, req.matches[1].str(),
        [&req](char const* name) { return req.has_param(name) ? req.get_param_value(name) : ""; },
        req.body);
    if (call.refusal != 0) {
      JsonError(res, call.refusal, call.why);
      return;
    }
    if (call.runNow) {
      CommandAnswer const answer = host_->RunNow(call.event);
      Warnings(answer, res);
      if (!answer.message.empty()) {
        JsonError(res, HttpStatusOf(answer.exitCode), answer.message, answer.exitCode);
        return;
      }
      nlohmann::ordered_json body = {{"event", call.event}};
      body["state"] = answer.exitCode < 0 ? "running" : "ended";
      body["exit-status"] = answer.exitCode < 0 ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(answer.exitCode);
      body["said"] = answer.out;
      res.status = answer.exitCode < 0 ? 202 : 200;
      res.set_content(body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                      "application/json");
      return;
    }
    CommandAnswer const answer = host_->Answer(call);
    Warnings(answer, res);
    if (answer.exitCode != 0) {
      JsonError(res, HttpStatusOf(answer.exitCode), answer.message, answer.exitCode);
      return;
    }
    res.status = 200;
    res.set_content(answer.out, "application/json");
  }

  // The command's warnings in one header, as a JSON array in ASCII.
  static void Warnings(CommandAnswer const& answer, httplib::Response& res) {
    if (answer.warnings.empty()) return;
    nlohmann::json list = answer.warnings;
    res.set_header("Kjobs-Warnings", list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  }

  ConsoleSettings settings_;
  ConsoleHost* host_;  // borrowed
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  bool loopback_ = true;
  int port_ = 0;
  std::string cookie_;
  std::string token_, readOnlyToken_;
  bool tokenMade_ = false, readOnlyMade_ = false;
};

}  // namespace

std::unique_ptr<Console> Console::Open(ConsoleSettings const& settings, ConsoleHost* host,
                                       std::string* error) {
  auto console = std::make_unique<ConsoleServer>(settings, host);
  if (!console->Open(error)) return nullptr;
  return console;
}

}  // namespace kjobs
