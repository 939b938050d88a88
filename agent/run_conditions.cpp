// The run conditions (run_conditions.h): their text forms and the system's
// probe.
#include "agent/run_conditions.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kjobs {

namespace {

// Turns the comma-separated text of run conditions into values and back, and tests each one
// against the running system. ParseConditions splits the list and hands each piece to ParseOne,
// while FormatCondition writes the form that ParseOne reads. FirstUnmet asks a ConditionProbe in
// list order; SystemProbe answers from /proc, /etc/resolv.conf, a trial connection, stat or the
// power supply folder. No answer is kept between questions, so each one tells of the moment it was
// asked.
constexpr int kConnectTimeoutMs = 2000;

// Fills a local value and copies it to *condition only at the end, so a refused text leaves the
// caller's value as it was.
std::string ParseOne(std::string const& text, RunCondition* condition) {
  RunCondition read;
  if (text == "network") {
    read.kind = RunCondition::Kind::kNetwork;
  } else if (text == "ac-power") {
    read.kind = RunCondition::Kind::kAcPower;
  } else if (text.rfind("path:", 0) == 0) {
    read.kind = RunCondition::Kind::kPath;
    read.path = text.substr(5);
    if (read.path.empty() || read.path[0] != '/') {
      return "\"" + text + "\": path: takes an absolute path";
    }
  } else if (text.rfind("reach:", 0) == 0) {
    read.kind = RunCondition::Kind::kReach;
    std::string const rest = text.substr(6);
    // The last colon parts host from port, since an IPv6 host has colons of its own: "[::1]:22"
    // gives port "22" and host "[::1]". Without a colon both stay empty and the check below
    // refuses the text.
    std::size_t const colon = rest.rfind(':');
    std::string const port = colon == std::string::npos ? "" : rest.substr(colon + 1);
    read.host = colon == std::string::npos ? "" : rest.substr(0, colon);
    // "[::1]:22": the brackets are the URL form's, not the host's.
    if (read.host.size() > 2 && read.host.front() == '[' && read.host.back() == ']') {
      read.host = read.host.substr(1, read.host.size() - 2);
    }
    // At most five digits, so atoi cannot overflow. "99999" passes here and fails the range check;
    // "22x" becomes port 0 and fails it too.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    read.port = digits ? std::atoi(port.c_str()) : 0;
    if (read.host.empty() || read.port < 1 || read.port > 65535) {
      return "\"" + text + "\": reach: takes HOST:PORT, the port 1 to 65535";
    }
  } else {
    return "\"" + text +
           "\" is no condition (network, reach:HOST:PORT, path:PATH or ac-power)";
  }
  *condition = read;
  return "";
}

bool HasDefaultRoute() {
  // IPv4: a destination of 00000000 with the gateway flag.
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // the heading
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string device, destination;
    if (fields >> device >> destination && destination == "00000000") return true;
  }
  // IPv6: a destination ::/0 on a device other than the loopback.
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, length, rest, device;
    if (!(fields >> destination >> length)) continue;
    // Seven fields stand between the destination's length and the device name; they are read past
    // so that the next word is the device.
    for (int i = 0; i < 7 && fields >> rest; ++i) {
    }
    fields >> device;
    if (destination == std::string(32, '0') && length == "00" && device != "lo") return true;
  }
  return false;
}

bool HasNameServer() {
  std::ifstream conf("/etc/resolv.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::istringstream fields(line);
    std::string word;
    // The whole first word must match, so a line that begins "#nameserver" does not count.
    if (fields >> word && word == "nameserver") return true;
  }
  return false;
}

// Tries the addresses of host in the resolver's order until one connects; a name that does not
// resolve counts as not reached. No data is sent over the connection.
bool Reaches(std::string const& host, int port) {
  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool reached = false;
  for (struct addrinfo* at = found; at != nullptr && !reached; at = at->ai_next) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below bounds the
    // wait for this address.
    int const fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            at->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
      reached = true;
    } else if (errno == EINPROGRESS) {
      struct pollfd wait = {fd, POLLOUT, 0};
      if (::poll(&wait, 1, kConnectTimeoutMs) == 1) {
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connection also wakes the poll, so only a pending socket error of 0 means that
        // it opened.
        reached = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return reached;
}

// Gives an empty string when the file cannot be read, which matches none of the words OnMains
// compares it with.
std::string ReadWord(std::string const& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// A battery alone means no mains: with a Battery and a Mains supply whose online reads 0, the
// result is false; once online reads 1 it is true. With no battery listed it is true whatever the
// other supplies say.
bool OnMains(std::string const& supplies) {
  DIR* folder = ::opendir(supplies.c_str());
  if (folder == nullptr) return true;  // nothing tells of a battery
  bool battery = false;
  bool mains = false;
  while (struct dirent const* entry = ::readdir(folder)) {
    std::string const name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string const type = ReadWord(supplies + "/" + name + "/type");
    if (type == "Battery") battery = true;
    if ((type == "Mains" || type == "USB") && ReadWord(supplies + "/" + name + "/online") == "1") {
      mains = true;
    }
  }
  ::closedir(folder);
  return mains || !battery;
}

class SystemProbe : public ConditionProbe {
 public:
  explicit SystemProbe(std::string supplies) : supplies_(std::move(supplies)) {}
  bool Holds(RunCondition const& condition) override {
    switch (condition.kind) {
      case RunCondition::Kind::kNetwork:
        // Both read local files and send nothing, so this tells that a network is set up, not that
        // a host answers; kReach tests that.
        return HasDefaultRoute() && HasNameServer();
      case RunCondition::Kind::kReach:
        return Reaches(condition.host, condition.port);
      case RunCondition::Kind::kPath: {
        // stat follows symbolic links, so a link to a folder holds too.
        struct stat info = {};
        return ::stat(condition.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      case RunCondition::Kind::kAcPower:
        return OnMains(supplies_);
    }
    return false;
  }

 private:
  std::string supplies_;
};

}  // namespace

ConditionProbe::~ConditionProbe() = default;

// All or nothing: *conditions is replaced only once every piece has read. An empty piece, as in
// "network,", is refused by ParseOne, and so is "none" inside a longer list.
std::string ParseConditions(std::string const& text, std::vector<RunCondition>* conditions) {
  std::vector<RunCondition> read;
  if (text != "none") {
    std::size_t start = 0;
    while (true) {
      std::size_t const comma = text.find(',', start);
      std::string const one =
          text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      RunCondition condition;
      std::string const why = ParseOne(one, &condition);
      if (!why.empty()) return why;
      read.push_back(condition);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  *conditions = read;
  return "";
}

std::string FormatCondition(RunCondition const& condition) {
  switch (condition.kind) {
    case RunCondition::Kind::kNetwork:
      return "network";
    case RunCondition::Kind::kReach:
      // A host with a colon gets its brackets back, so that ParseOne can take them off again:
      // "::1" and 22 give "reach:[::1]:22".
      return "reach:" +
             (condition.host.find(':') != std::string::npos ? "[" + condition.host + "]"
                                                            : condition.host) +
             ":" + std::to_string(condition.port);
    case RunCondition::Kind::kPath:
      return "path:" + condition.path;
    case RunCondition::Kind::kAcPower:
      return "ac-power";
  }
  return "";
}

std::string FormatConditions(std::vector<RunCondition> const& conditions) {
  std::string text;
  for (RunCondition const& condition : conditions) {
    text += (text.empty() ? "" : ",") + FormatCondition(condition);
  }
  return text;
}

// Stops at the first condition that fails, so those after it are not probed and cost no wait.
// Without a probe nothing is tested and every condition counts as met.
std::string FirstUnmet(std::vector<RunCondition> const& conditions, ConditionProbe* probe) {
  if (probe == nullptr) return "";
  for (RunCondition const& condition : conditions) {
    if (!probe->Holds(condition)) return FormatCondition(condition);
  }
  return "";
}

std::unique_ptr<ConditionProbe> SystemConditions(std::string const& powerSupplies) {
  return std::make_unique<SystemProbe>(powerSupplies);
}

}  // namespace kjobs
