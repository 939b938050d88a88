// A real HTTP receiver of notices on 127.0.0.1 (cpp-httplib's server, in
// the test's process, on a port the system picks): it records every
// webhook's JSON document (its X-Token header as "received-header") and
// every ping's path and query (and X-Token header), and checks that
// two agents on one profile send each firing's notices exactly once.
#ifndef KJOBS_TESTS_AGENT_NOTICE_RECEIVER_H_
#define KJOBS_TESTS_AGENT_NOTICE_RECEIVER_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/agent/agent_harness.h"

namespace httplib {
class Server;
}

namespace kjobs_test {

class NoticeReceiver {
 public:
  NoticeReceiver();  // listening once constructed
  ~NoticeReceiver();
  NoticeReceiver(NoticeReceiver const&) = delete;
  NoticeReceiver& operator=(NoticeReceiver const&) = delete;

  // "http://127.0.0.1:PORT" + path.
  std::string Url(std::string const& path) const;
  std::vector<nlohmann::json> Posts() const;
  std::vector<std::string> Gets() const;  // "/ping/start?rid=..."
  std::vector<std::string> GetTokens() const;  // each GET's X-Token header, in order

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> posts_;
  std::vector<std::string> gets_;
  std::vector<std::string> getTokens_;
};

// Two agents on the harness's profile, a webhook and a ping target on a
// receiver, events of one firing each, half failing: each firing's notice
// reaches the webhook once, and the ping gets one start and one end each
// (GoogleTest checks).
void ExpectOneNoticePerFiring(AgentHarness* harness);

}  // namespace kjobs_test

#endif  // KJOBS_TESTS_AGENT_NOTICE_RECEIVER_H_
