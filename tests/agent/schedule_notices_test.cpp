// When an agent on a shared profile hears of schedule changes by notice and
// when it falls back to reading the change counter: a scripted listener (its
// connection lost and back on cue) over a memory profile whose counter the
// test moves, on a monotonic clock of the test's.
#include "agent/schedule_notices.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "stores/memory_profile.h"

namespace {

using Seen = kjobs::ScheduleNotices::Seen;

// What the notices' connection does, as the test says.
struct Script {
  bool connected = false;  // fd() >= 0
  bool listens = true;     // what the next Listen does
  int notices = 0;         // waiting to be taken
  bool lose = false;       // the next Take finds the connection lost
  int listened = 0;        // Listen calls
};

class ScriptedListener : public kjobs::PgScheduleListener {
 public:
  explicit ScriptedListener(Script* script) : script_(script) {}
  int fd() override { return script_->connected ? 7 : -1; }
  int Take() override {
    int const taken = script_->notices;
    script_->notices = 0;
    if (script_->lose) script_->connected = false;
    script_->lose = false;
    return taken;
  }
  bool Listen() override {
    ++script_->listened;
    script_->connected = script_->listens;
    return script_->listens;
  }

 private:
  Script* script_;
};

class ScheduleNoticesTest : public ::testing::Test {
 protected:
  void MoveCounter() {
    unsigned long context = 0;
    profile_.GetContext(&context);
    ASSERT_EQ(kProfileOk, profile_.PutLong("kjobs\tSchedule", "Change", ++change_, 10, context));
  }
  std::unique_ptr<kjobs::ScheduleNotices> Start(long long nowMs) {
    return std::make_unique<kjobs::ScheduleNotices>(
        &profile_, std::make_unique<ScriptedListener>(&script_), 5000, &log_, nowMs);
  }

  QMemoryProfile profile_;
  Script script_;
  long change_ = 0;
  std::ostringstream out_;
  kjobs::AgentLog log_{&out_};
};

TEST_F(ScheduleNoticesTest, ANoticeIsTakenAtOnceAndTheCounterOnlyWhileNotListening) {
  auto notices = Start(0);
  ASSERT_GE(notices->fd(), 0);
  EXPECT_EQ(notices->CheckAtMs(), -1);  // listening: only a readable socket asks
  script_.notices = 1;
  MoveCounter();
  EXPECT_EQ(notices->Check(true, 100), Seen::kNotice);
  EXPECT_EQ(notices->Check(false, 60000), Seen::kNothing);

  // The connection goes: the counter is read every period, and each period
  // the listener is asked to listen again.
  script_.lose = true;
  script_.listens = false;
  EXPECT_EQ(notices->Check(true, 61000), Seen::kNothing);
  EXPECT_NE(out_.str().find("lost the notices of schedule changes; reading the change counter "
                            "every 5 s until they are back"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(notices->fd(), -1);
  EXPECT_EQ(notices->CheckAtMs(), 66000);
  MoveCounter();
  EXPECT_EQ(notices->Check(false, 65999), Seen::kNothing);  // not due yet
  int const asked = script_.listened;
  EXPECT_EQ(notices->Check(false, 66000), Seen::kCounter);
  EXPECT_EQ(script_.listened, asked + 1);
  EXPECT_EQ(notices->Check(false, 71000), Seen::kNothing);  // unmoved

  // Back: a change made while away is told by the counter read after Listen.
  script_.listens = true;
  MoveCounter();
  EXPECT_EQ(notices->Check(false, 76000), Seen::kCounter);
  EXPECT_NE(out_.str().find("listening for changes of the schedule again"), std::string::npos);
  EXPECT_GE(notices->fd(), 0);
  EXPECT_EQ(notices->CheckAtMs(), -1);
}

TEST_F(ScheduleNoticesTest, WithoutAListenerTheCounterIsReadEveryPeriod) {
  auto notices = std::make_unique<kjobs::ScheduleNotices>(&profile_, nullptr, 5000, &log_, 0);
  EXPECT_NE(out_.str().find("cannot listen for changes of the schedule; reading its change "
                            "counter every 5 s"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(notices->fd(), -1);
  EXPECT_EQ(notices->Check(false, 5000), Seen::kNothing);
  MoveCounter();
  EXPECT_EQ(notices->Check(false, 9999), Seen::kNothing);
  EXPECT_EQ(notices->Check(false, 10000), Seen::kCounter);
}

}  // namespace
