// Tests of the PostgreSQL store's connection layer: statement parameters that
// own their values and are checked against the statement, and the redaction
// of passwords from the messages of opening a connection string.
#include "stores/pg_connection_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/profile_status.h"
#include "tests/stores/pg_test_server.h"

namespace {

using kjobs::pg::Connection;
using kjobs::pg::Params;
using kjobs::pg::Result;

class PgConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    ASSERT_NE(nullptr, PgServer()) << PgStartFailure();
    std::string why;
    conninfo_ = PgServer()->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
    ASSERT_TRUE(conn_.Open(conninfo_, &why)) << why;
  }

  std::string conninfo_;
  Connection conn_;
};

TEST_F(PgConnection, ParamsCopiedMovedAndOutlivingTheirSourcesKeepTheirValues) {
  std::vector<Params> kept;
  for (int i = 0; i < 40; ++i) {  // growing the vector moves and copies them
    std::string const bytes = "value " + std::to_string(i) + std::string(64, 'x');
    kept.push_back(Params().Int(1000 + i).Bytes(bytes).Text("t" + std::to_string(i)));
  }
  Params copied = kept[7];
  kept.erase(kept.begin() + 7);
  kept.push_back(copied);
  for (int i = 0; i < 40; ++i) {
    int const n = i < 7 ? i : i == 39 ? 7 : i + 1;
    Result r;
    r.Reset(kjobs::pg::ExecParams(conn_.get(),
                                  "SELECT $1::int8::text || '|' || "
                                  "pg_catalog.convert_from($2::bytea, 'SQL_ASCII') || '|' || $3::text",
                                  kept[i]));
    ASSERT_EQ(PGRES_TUPLES_OK, PQresultStatus(r.get())) << PQerrorMessage(conn_.get());
    EXPECT_EQ(std::to_string(1000 + n) + "|value " + std::to_string(n) + std::string(64, 'x') +
                  "|t" + std::to_string(n),
              PQgetvalue(r.get(), 0, 0));
  }
}

TEST_F(PgConnection, AStatementRunsOnlyWithAsManyParametersAsItTakes) {
  std::string why;
  ASSERT_TRUE(kjobs::pg::SetUpSchema(conn_.get(), &why)) << why;
  ASSERT_EQ(kProfileOk, conn_.Prepare(&why)) << why;
  Result r;
  EXPECT_EQ(kProfileBadArgument, conn_.Exec(kjobs::pg::kFindSection, Params(), &r));
  EXPECT_EQ(kProfileBadArgument,
            conn_.Exec(kjobs::pg::kFindSection, Params().Bytes("a").Bytes("b"), &r));
  EXPECT_EQ(kProfileOk, conn_.Exec(kjobs::pg::kFindSection, Params().Bytes("\tnone"), &r));
  EXPECT_EQ(0, r.Rows());
  EXPECT_TRUE(conn_.Up());  // a refused call never reached the server
}

TEST(PgRedaction, NoPasswordOfAConnectionStringSurvives) {
  struct Case {
    char const* conninfo;
    char const* message;  // what a parser or a server might say
    char const* kept;     // a part of the message that must stay
  };
  Case const cases[] = {
      {"postgresql://kj:SECRET%zzPW@/kjk?host=/sock",
       "invalid percent-encoded token: \"SECRET%zzPW\"", "percent-encoded token"},
      {"postgresql://kj:SECRET%00PW@/kjk", "forbidden value %00 in percent-encoded value: "
                                           "\"SECRET%00PW\"", "forbidden value"},
      {"postgresql://kj:SECRET%41PW@db/kjk", "user SECRETAPW is SECRET%41PW", "user"},
      {"postgresql://kj:SECRET@[::1:bad/kjk",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://kj:SECRET@[::1:bad/kjk\"",
       "IPv6 host address"},
      {"postgresql://kj:SEC@RET@db/kjk", "could not translate host name \"RET@db\"", "host name"},
      {"postgresql://kj@db/kjk?password=SECRET&sslmode=bogus",
       "invalid sslmode value: \"bogus\" in \"password=SECRET&sslmode=bogus\"", "sslmode"},
      {"host=db password=SECRET dbname", "missing \"=\" after \"dbname\" in connection info string",
       "missing"},
      {"host=db password = 'SE CR\\'ET' junk", "missing \"=\" after \"junk\"; SE CR'ET", "junk"},
      {"PASSWORD=SECRET host='unterminated", "unterminated quoted string: SECRET", "unterminated"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.conninfo);
    std::string const shown = kjobs::pg::Redacted(c.message, c.conninfo);
    EXPECT_EQ(std::string::npos, shown.find("SECRET")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("SE CR")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("RET@")) << shown;
    EXPECT_NE(std::string::npos, shown.find(c.kept)) << shown;
  }
  // Without a password nothing is touched.
  EXPECT_EQ("cannot reach \"db\"", kjobs::pg::Redacted("cannot reach \"db\"", "host=db user=kj"));
}

}  // namespace
