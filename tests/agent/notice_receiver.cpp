// The receiver of notices and the check of one notice per firing
// (notice_receiver.h).
#include "tests/agent/notice_receiver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

namespace kjobs_test {

// Runs an HTTP server inside the test process that answers GETs and POSTs on any path with 200 and
// keeps what arrived. The handlers run on the server's threads while the test reads through the
// getters, so both sides take the same mutex and the getters hand out copies. Construction binds,
// starts the listening thread and waits for its loop; destruction stops the loop and joins.
// ExpectOneNoticePerFiring adds the receiver as webhook and ping target, lets two agents compete
// for the same firings, stops them, then compares the recorded requests run by run.
NoticeReceiver::NoticeReceiver() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(".*", [this](httplib::Request const& request, httplib::Response& response) {
    std::lock_guard<std::mutex> hold(mutex_);
    nlohmann::json document = nlohmann::json::parse(request.body, nullptr, false);
    document["received-path"] = request.path;
    document["received-header"] = request.get_header_value("X-Token");
    posts_.push_back(std::move(document));
    response.status = 200;
  });
  server_->Get(".*", [this](httplib::Request const& request, httplib::Response& response) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string query;
    // The server has already split the query into params, so it is joined again: "?" before the
    // first pair, "&" before later ones. A GET of /ping/start with rid r1 is kept as
    // "/ping/start?rid=r1", the form looked up at the end.
    for (auto const& [name, value] : request.params) {
      query += (query.empty() ? "?" : "&") + name + "=" + value;
    }
    gets_.push_back(request.path + query);
    getTokens_.push_back(request.get_header_value("X-Token"));
    response.status = 200;
  });
  // Binding comes before the thread starts, so port_ is set by the time Url can be called.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accepting loop runs would be lost: wait for it (a
  // bounded wait; the socket listens already).
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

NoticeReceiver::~NoticeReceiver() {
  // The stop makes listen_after_bind return; without it the join would wait forever. The join must
  // come before the members go, as the handlers use the mutex and the lists.
  server_->stop();
  thread_.join();
}

std::string NoticeReceiver::Url(std::string const& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<nlohmann::json> NoticeReceiver::Posts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return posts_;
}

std::vector<std::string> NoticeReceiver::Gets() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return gets_;
}

std::vector<std::string> NoticeReceiver::GetTokens() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return getTokens_;
}

void ExpectOneNoticePerFiring(AgentHarness* harness) {
  NoticeReceiver receiver;
  ASSERT_EQ(harness->Kjobs({"notify", "add", "hook", "--on", "failure,success", "--webhook",
                            receiver.Url("/hook"), "--header", "X-Token: secret"}).code, 0);
  ASSERT_EQ(harness->Kjobs({"notify", "add", "check", "--ping", receiver.Url("/ping")}).code, 0);
  constexpr int kEvents = 20;
  kjobs::UnixTime const base = NowSeconds() + FiringLeadSeconds();
  std::vector<std::vector<kjobs::UnixTime>> firings;
  // The 20 firings fall on four successive seconds, five events on each, so both agents find
  // several due at once.
  for (int i = 0; i < kEvents; ++i) firings.push_back({base + i % 4});
  std::vector<unsigned long> const events = harness->AddEvents(firings, "Job");
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kEvents));
  // The harness's engine, failing for the events of odd numbers.
  std::string const logging = harness->Engine();
  std::string const engine = harness->cli().folder() + "/parity.sh";
  {
    // The inner block closes the stream, so the script is complete and no longer open for writing
    // when an agent runs it.
    std::ofstream script(engine);
    // The exit status is the event's parity, worked out by the shell at each run: event 7 exits 1
    // and fails, event 8 exits 0. Dropping the standard output is why an empty output-tail is
    // expected below.
    script << "#!/bin/sh\n" << logging << " >/dev/null\nexit $((KJOBS_EVENT % 2))\n";
  }
  chmod(engine.c_str(), 0755);
  pid_t const first = harness->StartAgent({}, engine);
  pid_t const second = harness->StartAgent({}, engine);
  auto logs = [&] {
    return "\nfirst agent:\n" + harness->AgentLog(first) + "\nsecond agent:\n" +
           harness->AgentLog(second);
  };
  // At least 20 posts and 40 pings, a start and an end per run. Surplus ones also end the wait;
  // the exact counts are checked later.
  EXPECT_TRUE(WaitUntil([&] {
    return receiver.Posts().size() >= kEvents && receiver.Gets().size() >= 2 * kEvents;
  }, FiringLeadSeconds() + 30)) << receiver.Posts().size() << " posts" << logs();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second notice would show now
  kill(first, SIGTERM);
  kill(second, SIGTERM);
  EXPECT_EQ(harness->WaitAgent(first), 0);
  EXPECT_EQ(harness->WaitAgent(second), 0);

  std::map<std::string, std::string> happeningOf;  // run id -> what the webhook heard
  std::map<unsigned long, int> perEvent;
  for (nlohmann::json const& post : receiver.Posts()) {
    ASSERT_TRUE(post.is_object()) << post.dump();
    EXPECT_EQ(post["received-path"], "/hook");
    EXPECT_EQ(post["received-header"], "secret");
    std::string const runId = post["run-id"];
    // A repeated run id means one run was told twice. The count per event catches the other case,
    // two runs with different ids for one firing.
    EXPECT_EQ(happeningOf.count(runId), 0u) << "run " << runId << " told twice" << logs();
    happeningOf[runId] = post["happening"];
    unsigned long const event = post["event"];
    ++perEvent[event];
    EXPECT_EQ(post["happening"], event % 2 == 0 ? "success" : "failure") << post.dump();
    EXPECT_EQ(post["result"], event % 2 == 0 ? "succeeded" : "failed");
    EXPECT_EQ(post["exit-status"], event % 2);
    EXPECT_EQ(post["sessions"], nlohmann::json::array({"Job"}));
    EXPECT_EQ(post["output-tail"], "");
  }
  EXPECT_EQ(perEvent.size(), static_cast<std::size_t>(kEvents));
  for (auto const& [event, count] : perEvent) EXPECT_EQ(count, 1) << "event " << event;
  // The ping: /start, then / or /fail, once each per run.
  std::map<std::string, int> pings;
  for (std::string const& get : receiver.Gets()) ++pings[get];
  for (auto const& [runId, happening] : happeningOf) {
    // Looking up a path that was not recorded gives 0, so a missing ping fails here just as a
    // doubled one does.
    EXPECT_EQ(pings["/ping/start?rid=" + runId], 1) << runId;
    EXPECT_EQ(pings[std::string(happening == "success" ? "/ping" : "/ping/fail") + "?rid=" + runId], 1)
        << runId;
  }
  // The exact total rules out GETs on paths the loop above does not look up.
  EXPECT_EQ(receiver.Gets().size(), static_cast<std::size_t>(2 * kEvents));
}

}  // namespace kjobs_test
