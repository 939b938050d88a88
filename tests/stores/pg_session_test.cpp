// Sessions kept in the PostgreSQL store by several processes: saves taking
// turns under LockSession lose no update, and a save whose connection is
// killed half-way leaves the stored session as it was.
#include <gtest/gtest.h>

#include <sched.h>

#include <memory>
#include <string>

#include "session/session.h"
#include "stores/pg_profile.h"
#include "tests/stores/pg_test_server.h"
#include "tests/support/recording_profile.h"

namespace {

class PgSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    server_ = PgServer();
    ASSERT_NE(nullptr, server_) << PgStartFailure();
    std::string why;
    conninfo_ = server_->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
  }

  std::unique_ptr<QPgProfile> Open() {
    std::string why;
    std::unique_ptr<QPgProfile> store = QPgProfile::Open(conninfo_, &why);
    EXPECT_NE(nullptr, store) << why;
    return store;
  }

  PgTestServer* server_ = nullptr;
  std::string conninfo_;
};

// Forwards to a PostgreSQL store and ends its server connection just before
// the killAt-th write or Flush.
class KillingProfile : public RecordingProfile {
 public:
  KillingProfile(QPgProfile* inner, PgTestServer* server)
      : RecordingProfile(inner), pg_(inner), server_(server) {}

  // Counts from now: the n-th write or Flush from here is cut off.
  void KillAt(int n) {
    killAt_ = n;
    writes_ = 0;
  }
  std::string error;  // why the kill failed, if it did

  unsigned long Flush() override {
    Tick();
    return RecordingProfile::Flush();
  }
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) override {
    Tick();
    return RecordingProfile::PutString(section, key, value, context);
  }
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) override {
    Tick();
    return RecordingProfile::PutLong(section, key, value, radix, context);
  }
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) override {
    Tick();
    return RecordingProfile::PutFirstListValue(section, value, context);
  }
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) override {
    Tick();
    return RecordingProfile::PutNextListValue(section, value, context);
  }

 private:
  void Tick() {
    if (++writes_ == killAt_ && !server_->Terminate(pg_->ServerProcessId(), &error) &&
        error.empty())
      error = "not ended";
  }

  QPgProfile* pg_;
  PgTestServer* server_;
  int killAt_ = 0;
  int writes_ = 0;
};

TEST_F(PgSessions, SavesTakingTurnsUnderLockSessionLoseNoUpdate) {
  std::unique_ptr<QPgProfile> store = Open();
  ASSERT_NE(nullptr, store);
  {
    QSession session(store.get(), nullptr);
    session.ChangeName("Shared");
    session.reportFlags = 0;
    ASSERT_EQ(1, session.Save(1));
  }
  int const kRounds = 60;
  auto worker = [this, kRounds]() -> int {
    std::string why;
    std::unique_ptr<QPgProfile> mine = QPgProfile::Open(conninfo_, &why);
    if (mine == nullptr) return 10;
    QSession session(mine.get(), nullptr);
    session.ChangeName("Shared");
    for (int round = 0; round < kRounds; ++round) {
      long tries = 0;
      while (!session.LockSession()) {
        if (++tries == 1000000) return 11;
        sched_yield();
      }
      if (!session.Load("Shared", nullptr)) return 12;
      ++session.reportFlags;
      if (session.Save(1) != 1) return 13;
      if (!session.UnlockSession()) return 14;
    }
    return 0;
  };
  pid_t first = StartChild(worker);
  pid_t second = StartChild(worker);
  EXPECT_EQ(0, WaitChild(first));
  EXPECT_EQ(0, WaitChild(second));

  QSession reader(store.get(), nullptr);
  ASSERT_EQ(1, reader.Load("Shared", nullptr));
  EXPECT_EQ(static_cast<std::uint32_t>(2 * kRounds), reader.reportFlags);
}

TEST_F(PgSessions, ASaveCutOffByAKilledConnectionLeavesTheOldSession) {
  // A save without tree or option sets writes twelve keys, then flushes:
  // kill before the first, the second, the seventh and the last key, and
  // before the Flush.
  for (int killAt : {1, 2, 7, 12, 13}) {
    SCOPED_TRACE(killAt);
    std::unique_ptr<QPgProfile> store = Open();
    std::unique_ptr<QPgProfile> other = Open();
    ASSERT_TRUE(store != nullptr && other != nullptr);
    std::string const name = "Weekly " + std::to_string(killAt);
    KillingProfile killing(store.get(), server_);
    QSession session(&killing, nullptr);
    session.ChangeName(name.c_str());
    session.rotationFamily = "old";
    session.reportFlags = 1;
    session.smeId = 1;
    ASSERT_EQ(1, session.Save(1));

    session.rotationFamily = "new";
    session.reportFlags = 2;
    session.smeId = 2;
    killing.KillAt(killAt);
    EXPECT_EQ(0, session.Save(1));
    EXPECT_EQ("", killing.error);

    QSession reader(other.get(), nullptr);
    ASSERT_EQ(1, reader.Load(name.c_str(), nullptr));
    EXPECT_EQ("old", reader.rotationFamily.Str());
    EXPECT_EQ(1u, reader.reportFlags);
    EXPECT_EQ(1u, reader.smeId);

    // The store has reconnected; saving again lands whole.
    EXPECT_EQ(1, session.Save(1));
    ASSERT_EQ(1, reader.Load(name.c_str(), nullptr));
    EXPECT_EQ("new", reader.rotationFamily.Str());
    EXPECT_EQ(2u, reader.reportFlags);
    EXPECT_EQ(2u, reader.smeId);
  }
}

}  // namespace
