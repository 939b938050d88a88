// What a run waits for before it starts (--when-available): the conditions,
// their text forms, and the seam the agent asks whether one holds, so that
// the loop waits on its own clock whichever probe answers: the system's
// (SystemConditions) or a test's.
//
// Text forms, several joined by ",":
//   network          a default route (IPv4 or IPv6) and a name server to ask
//   reach:HOST:PORT  a TCP connection to HOST:PORT opens (within 2 s)
//   path:PATH        PATH (absolute) exists and is a folder, a mount point or not
//   ac-power         on mains power: a mains supply of /sys/class/power_supply
//                    online, or no battery at all (a desktop, a server)
#ifndef KJOBS_AGENT_RUN_CONDITIONS_H_
#define KJOBS_AGENT_RUN_CONDITIONS_H_

#include <memory>
#include <string>
#include <vector>

#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT RunCondition {
  enum class Kind { kNetwork, kReach, kPath, kAcPower };
  Kind kind = Kind::kNetwork;
  std::string host;  // kReach
  int port = 0;      // kReach, 1..65535
  std::string path;  // kPath

  bool operator==(RunCondition const& other) const {
    return kind == other.kind && host == other.host && port == other.port && path == other.path;
  }
};

// Empty when text is a valid list (sets *conditions), else the reason;
// "none" is the empty list.
KJOBS_EXPORT std::string ParseConditions(std::string const& text,
                                         std::vector<RunCondition>* conditions);
KJOBS_EXPORT std::string FormatCondition(RunCondition const& condition);  // "reach:nas:445"
KJOBS_EXPORT std::string FormatConditions(std::vector<RunCondition> const& conditions);

// Whether a condition holds now. Called from the agent's thread only; a
// probe may take a moment (a connection attempt), never long.
class KJOBS_EXPORT ConditionProbe {
 public:
  virtual ~ConditionProbe();
  virtual bool Holds(RunCondition const& condition) = 0;
};

// The first of conditions that does not hold, as FormatCondition writes
// it; "" when all hold (or there are none).
KJOBS_EXPORT std::string FirstUnmet(std::vector<RunCondition> const& conditions,
                                    ConditionProbe* probe);

// The system's answers. powerSupplies is the folder of the power supplies
// (a test gives its own); /proc/net/route and /proc/net/ipv6_route give
// the default route, /etc/resolv.conf the name servers.
KJOBS_EXPORT std::unique_ptr<ConditionProbe> SystemConditions(
    std::string const& powerSupplies = "/sys/class/power_supply");

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_CONDITIONS_H_
