// The fault proxy: one thread polls the listening socket and every pair of
// client and server sockets; what the server sends is passed on message by
// message, so that the answer to a COMMIT can be held back.
#include "tests/stores/pg_fault_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

int Connect(std::string const& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool SendAll(int fd, char const* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

struct Pair {
  int client = -1;
  int server = -1;
  std::string fromServer;  // bytes of a message not yet whole
};

}  // namespace

bool PgFaultProxy::Start(std::string const& serverConnInfo, std::string* why) {
  std::istringstream words(serverConnInfo);
  std::string host;
  std::string port = "5432";
  std::string rest;
  for (std::string word; words >> word;) {
    if (word.rfind("host=", 0) == 0) {
      host = word.substr(5);
    } else if (word.rfind("port=", 0) == 0) {
      port = word.substr(5);
    } else {
      rest += " " + word;
    }
  }
  target_ = host + "/.s.PGSQL." + port;
  char const* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kjpx.XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    *why = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  folder_ = pattern;
  socket_ = folder_ + "/.s.PGSQL." + port;
  std::string const& socketPath = socket_;
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    *why = "cannot listen at " + socketPath + ": " + std::strerror(errno);
    return false;
  }
  conninfo_ = "host=" + folder_ + " port=" + port + rest;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void PgFaultProxy::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  if (!folder_.empty()) {
    ::unlink(socket_.c_str());
    ::rmdir(folder_.c_str());
  }
}

void PgFaultProxy::CutAfterCommit(After after) {
  std::lock_guard<std::mutex> hold(mutex_);
  armedCommit_ = true;
  after_ = after;
}

void PgFaultProxy::CutWhenClientSends(std::string const& text, After after) {
  std::lock_guard<std::mutex> hold(mutex_);
  armedText_ = text;
  after_ = after;
}

void PgFaultProxy::Serve() {
  std::vector<Pair> pairs;
  auto close = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    p.client = p.server = -1;
  };
  // After a cut: pass on, or refuse every connection from now on. Both are
  // in place before the client can see the cut.
  auto cut = [&](Pair& p) {
    ++cuts_;
    if (after_ == After::kRefuse && listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
      ::unlink(socket_.c_str());
    }
    close(p);
  };
  char buffer[65536];
  while (!stop_) {
    std::vector<pollfd> fds;
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    for (Pair const& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::size_t at = 0;
    if (listener_ >= 0) {
      if ((fds[at++].revents & POLLIN) != 0) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int server = client >= 0 ? Connect(target_) : -1;
        if (server < 0) {
          if (client >= 0) ::close(client);
        } else {
          pairs.push_back(Pair{client, server, {}});
        }
      }
    }
    std::size_t const polled = (fds.size() - at) / 2;
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      if (p.client < 0) continue;
      pollfd const& c = fds[at + 2 * i];
      pollfd const& s = fds[at + 2 * i + 1];
      if ((c.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close(p);
          continue;
        }
        std::string const chunk(buffer, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> hold(mutex_);
        if (!armedText_.empty() && chunk.find(armedText_) != std::string::npos) {
          armedText_.clear();
          cut(p);
          continue;
        }
        if (!SendAll(p.server, buffer, static_cast<std::size_t>(n))) {
          close(p);
          continue;
        }
      }
      if ((s.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close(p);
          continue;
        }
        p.fromServer.append(buffer, static_cast<std::size_t>(n));
        // Whole messages only: a type byte and a length that counts itself.
        std::size_t done = 0;
        bool alive = true;
        while (alive && p.fromServer.size() - done >= 5) {
          unsigned char const* m = reinterpret_cast<unsigned char const*>(p.fromServer.data() + done);
          std::size_t const length = (std::size_t{m[1]} << 24) | (std::size_t{m[2]} << 16) |
                                     (std::size_t{m[3]} << 8) | std::size_t{m[4]};
          if (p.fromServer.size() - done < 1 + length) break;
          std::string const body(p.fromServer, done + 5, length - 4);
          std::lock_guard<std::mutex> hold(mutex_);
          if (armedCommit_ && m[0] == 'C' && body.rfind("COMMIT", 0) == 0) {
            armedCommit_ = false;
            cut(p);
            alive = false;
            break;
          }
          alive = SendAll(p.client, p.fromServer.data() + done, 1 + length);
          done += 1 + length;
        }
        if (!alive) {
          if (p.client >= 0) close(p);
          continue;
        }
        p.fromServer.erase(0, done);
      }
    }
    std::vector<Pair> open;
    for (Pair& p : pairs) {
      if (p.client >= 0) open.push_back(std::move(p));
    }
    pairs.swap(open);
  }
  for (Pair& p : pairs) close(p);
}
