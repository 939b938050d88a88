// Two agents on one PostgreSQL profile (a throw-away server): each of 200
// firings runs on exactly one of them.
#include <gtest/gtest.h>

#include "tests/agent/agent_harness.h"
#include "tests/stores/pg_test_server.h"

namespace {

TEST(AgentPgProcessTest, TwoAgentsOnOnePostgresProfileRunEachOfTwoHundredFiringsOnce) {
  if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
  ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
  std::string why;
  std::string const conninfo = PgServer()->NewDatabase(&why);
  ASSERT_FALSE(conninfo.empty()) << why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo), conninfo);
  kjobs_test::ExpectTwoAgentsRunEachFiringOnce(&harness);
}

}  // namespace
