// The schedule's notices on a throw-away server: one per committed
// transaction that writes the change counter, a session, the schedule or
// the zone, none for kjobs' other rows or a rolled-back transaction, added to a schema that lacks them, and a listener
// that learns its connection went and listens again.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "stores/pg_profile.h"
#include "tests/stores/pg_test_server.h"

namespace {

class PgScheduleNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    server_ = PgServer();
    ASSERT_NE(nullptr, server_) << PgStartFailure();
    std::string why;
    conninfo_ = server_->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
    store_ = QPgProfile::Open(conninfo_, &why);
    ASSERT_NE(nullptr, store_) << why;
    ASSERT_EQ(kProfileOk, store_->GetContext(&ctx_));
  }

  std::string Sql(std::string const& sql) {
    std::size_t const start = conninfo_.find("dbname=") + 7;
    std::string const database = conninfo_.substr(start, conninfo_.find(' ', start) - start);
    std::string value;
    EXPECT_TRUE(server_->Query(database, sql, {}, &value)) << sql << ": " << value;
    return value;
  }

  // The notices that come within a few seconds, until at least want came.
  static int Notices(kjobs::PgScheduleListener* listener, int want) {
    int got = 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < want && listener->fd() >= 0 && std::chrono::steady_clock::now() < until) {
      pollfd ready{listener->fd(), POLLIN, 0};
      poll(&ready, 1, 100);
      got += listener->Take();
    }
    return got;
  }

  void WriteCounter(char const* section, char const* key, long value) {
    ASSERT_EQ(kProfileOk, store_->PutLong(section, key, value, 10, ctx_));
    ASSERT_EQ(kProfileOk, store_->Flush());
  }

  PgTestServer* server_ = nullptr;
  std::string conninfo_;
  std::unique_ptr<QPgProfile> store_;
  unsigned long ctx_ = 0;
};

TEST_F(PgScheduleNotice, OneNoticePerCommittedChangeThatMattersAndNoneForKjobsOtherRows) {
  WriteCounter("kjobs\tSchedule", "Change", 1);  // its section made, as any profile has it
  std::unique_ptr<kjobs::PgScheduleListener> listener = store_->ListenForSchedule();
  ASSERT_NE(nullptr, listener);
  ASSERT_TRUE(listener->Listen());
  // kjobs' other rows: the journal, the change records, a section of
  // kjobs' own made, listed and removed.
  WriteCounter("kjobs\tJournal\t1", "Lease", 1);
  WriteCounter("kjobs\tSchedule\tEvent\t1", "Version", 1);
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("kjobs\tAgents\tList", "a", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  ASSERT_EQ(kProfileOk, store_->DeleteSection("kjobs\tAgents", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  // Rolled back: the counter written, then a write the server refuses.
  Sql("ALTER TABLE kjobs.entry ADD CONSTRAINT refuse_boom CHECK (value <> '\\x626f6f6d'::bytea)");
  ASSERT_EQ(kProfileOk, store_->PutLong("kjobs\tSchedule", "Change", 2, 10, ctx_));
  EXPECT_NE(kProfileOk, store_->PutString("Other", "Bad", "boom", ctx_));
  EXPECT_EQ(kProfileRolledBack, store_->Flush());
  // Many writes in one transaction, names in another case: one notice.
  ASSERT_EQ(kProfileOk, store_->PutLong("KJOBS\tschedule", "change", 3, 10, ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Schedule\t1", "Description", "x", ctx_));
  WriteCounter("kjobs\tSchedule", "Change", 4);
  // Notices come in the order of the commits: had any write above sent
  // one more, it would be counted before the last one's.
  EXPECT_EQ(1, Notices(listener.get(), 2));
  // Each of these, committed alone, sends one: a session's key, list and
  // removal, the schedule as a host without kjobs' rows writes it, the zone.
  WriteCounter("Job", "Backup Type", 1);
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("Job\tSelections", "/home", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  ASSERT_EQ(kProfileOk, store_->DeleteSection("Job", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  WriteCounter("Schedule\t2", "Active", 1);
  ASSERT_EQ(kProfileOk, store_->PutString("kjobs\tTime Zone", "Zone", "UTC", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ(5, Notices(listener.get(), 5));
  EXPECT_EQ(0, Notices(listener.get(), 0));
}

TEST_F(PgScheduleNotice, ASchemaWithoutTheNoticeGetsItAtTheNextOpen) {
  Sql("DROP FUNCTION kjobs.notice_rows(), kjobs.notice_sections(), kjobs.noticed(bytea) CASCADE");
  // Listening on a schema without them would hear nothing: refused.
  EXPECT_FALSE(store_->ListenForSchedule()->Listen());
  std::string why;
  std::unique_ptr<QPgProfile> again = QPgProfile::Open(conninfo_, &why);
  ASSERT_NE(nullptr, again) << why;
  std::unique_ptr<kjobs::PgScheduleListener> listener = again->ListenForSchedule();
  ASSERT_TRUE(listener->Listen());
  WriteCounter("kjobs\tSchedule", "Change", 1);
  EXPECT_EQ(1, Notices(listener.get(), 1));
}

TEST_F(PgScheduleNotice, AListenerWhoseConnectionEndsSaysSoAndListensAgain) {
  std::unique_ptr<kjobs::PgScheduleListener> listener = store_->ListenForSchedule();
  ASSERT_TRUE(listener->Listen());
  std::string const pid = Sql(
      "SELECT pid FROM pg_stat_activity WHERE query LIKE 'LISTEN%' AND datname = current_database()");
  ASSERT_FALSE(pid.empty());
  std::string why;
  ASSERT_TRUE(server_->Terminate(std::stoi(pid), &why)) << why;
  EXPECT_EQ(0, Notices(listener.get(), 1));
  EXPECT_EQ(-1, listener->fd());
  ASSERT_TRUE(listener->Listen());
  EXPECT_GE(listener->fd(), 0);
  WriteCounter("kjobs\tSchedule", "Change", 1);
  EXPECT_EQ(1, Notices(listener.get(), 1));
}

}  // namespace
