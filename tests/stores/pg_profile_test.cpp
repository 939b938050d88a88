// Tests of the PostgreSQL store against a throw-away server: the conformance
// suite, then what only a shared server brings: opening and its refusals, the
// schema, several stores on one profile, transactions, locks across stores
// and processes, and lost connections.
#include "stores/pg_profile.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stores/pg_profile_internal.h"
#include "stores/pg_schema_internal.h"
#include "tests/stores/pg_fault_proxy.h"
#include "tests/stores/pg_test_server.h"
#include "tests/stores/profile_conformance.h"
#include "tests/stores/side_by_side.h"
#include "tests/support/reference_profile.h"

namespace {

std::unique_ptr<QProfile> MakeConformanceStore(std::string const&) {
  PgTestServer* server = PgServer();
  if (server == nullptr) {
    ADD_FAILURE() << PgStartFailure();
    return nullptr;
  }
  std::string why;
  std::string conninfo = server->NewDatabase(&why);
  if (conninfo.empty()) {
    ADD_FAILURE() << "cannot create a database: " << why;
    return nullptr;
  }
  std::unique_ptr<QPgProfile> store = QPgProfile::Open(conninfo, &why);
  if (store == nullptr) ADD_FAILURE() << "cannot open the store: " << why;
  return store;
}

KJOBS_PROFILE_CONFORMANCE(Pg, StoreFactory{"Pg", MakeConformanceStore, PgUnavailable});

std::string Read(QProfile& store, unsigned long context, char const* section, char const* key) {
  QString value;
  unsigned long status = store.GetString(section, key, &value, context);
  return status == kProfileOk ? value.Str() : "<status " + std::to_string(status) + ">";
}

class PgStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    server_ = PgServer();
    ASSERT_NE(nullptr, server_) << PgStartFailure();
    std::string why;
    conninfo_ = server_->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
  }

  // A store of its own on the test's profile, and its first context.
  struct Client {
    std::unique_ptr<QPgProfile> store;
    unsigned long ctx = 0;
    QPgProfile* operator->() { return store.get(); }
  };
  Client Connect(std::string const& extra = "") {
    Client client;
    std::string why;
    client.store = QPgProfile::Open(conninfo_ + " " + extra, &why);
    EXPECT_NE(nullptr, client.store) << why;
    if (client.store != nullptr) {
      EXPECT_EQ(kProfileOk, client.store->GetContext(&client.ctx));
    }
    return client;
  }

  // Runs sql as the superuser on the test's database.
  std::string Sql(std::string const& sql) {
    std::string value;
    EXPECT_TRUE(server_->Query(Database(), sql, {}, &value)) << sql << ": " << value;
    return value;
  }
  std::string Database() const {
    std::size_t start = conninfo_.find("dbname=") + 7;
    return conninfo_.substr(start, conninfo_.find(' ', start) - start);
  }

  PgTestServer* server_ = nullptr;
  std::string conninfo_;
};

// ---- the lock key ------------------------------------------------------------

TEST(PgSectionLockKey, IsSipHashOfTheFoldedName) {
  // The reference vectors of SipHash-2-4: key 00..0f, message 00..(n-1).
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
  unsigned char message[64];
  for (int i = 0; i < 64; ++i) message[i] = static_cast<unsigned char>(i);
  struct Vector {
    std::size_t length;
    std::uint64_t hash;
  };
  Vector const vectors[] = {
      {0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
      {8, 0x93f5f5799a932462ull}, {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
  };
  for (Vector const& v : vectors) {
    EXPECT_EQ(v.hash, kjobs::SipHash24(key, message, v.length)) << "length " << v.length;
  }
  EXPECT_EQ(PgSectionLockKey("Session\tWeekly"), PgSectionLockKey("SESSION\tweekly"));
  EXPECT_NE(PgSectionLockKey("Session\tWeekly"), PgSectionLockKey("Session\tWeekly2"));
  EXPECT_NE(PgSectionLockKey("Caf\xe9"), PgSectionLockKey("CAF\xc9"));  // only ASCII folds
}

// ---- opening -------------------------------------------------------------------

TEST_F(PgStore, OpenRefusesWithAReadableReasonAndNoSecret) {
  std::string const socket = server_->ConnInfo("x").substr(5, server_->ConnInfo("x").find(' ') - 5);
  struct Case {
    char const* label;
    std::string conninfo;
    char const* reason;
  };
  std::vector<Case> const cases = {
      {"not a connection string", "nonsense password=s3cret-never-shown", "is not valid"},
      {"a broken URI", "postgresql://[::1", "is not valid"},
      {"no server there",
       "host=" + socket + "/missing dbname=x user=kjobs password=s3cret-never-shown",
       "cannot reach"},
      {"a user refused",
       server_->ConnInfo(Database(), PgTestServer::kRejectedUser) + " password=s3cret-never-shown",
       "refused the login"},
      {"a password missing", server_->ConnInfo(Database(), PgTestServer::kPasswordUser),
       "asks for a password"},
      {"a wrong password",
       server_->ConnInfo(Database(), PgTestServer::kPasswordUser) + " password=s3cret-never-shown",
       "refused the login"},
      {"no such database", server_->ConnInfo("no_such_db") + " password=s3cret-never-shown",
       "refused the login"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    std::string why = "stale";
    EXPECT_EQ(nullptr, QPgProfile::Open(c.conninfo, &why));
    EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
    EXPECT_EQ(std::string::npos, why.find("s3cret")) << why;
  }
}

TEST_F(PgStore, OpenTakesAUri) {
  std::string const socket = server_->ConnInfo("x").substr(5, server_->ConnInfo("x").find(' ') - 5);
  std::string uri = "postgresql://kjobs@/" + Database() + "?host=" + socket + "&port=5432";
  EXPECT_TRUE(QPgProfile::IsConnectionUri(uri));
  EXPECT_TRUE(QPgProfile::IsConnectionUri("postgres://db1/kjobs"));
  EXPECT_FALSE(QPgProfile::IsConnectionUri("/var/lib/kjobs/profile.db"));
  EXPECT_FALSE(QPgProfile::IsConnectionUri("host=db1 dbname=kjobs"));
  std::string why;
  std::unique_ptr<QPgProfile> store = QPgProfile::Open(uri, &why);
  ASSERT_NE(nullptr, store) << why;
  unsigned long ctx = 0;
  ASSERT_EQ(kProfileOk, store->GetContext(&ctx));
  EXPECT_EQ(kProfileOk, store->PutString("S", "k", "v", ctx));
  EXPECT_EQ(kProfileOk, store->Flush());
}

// ---- the schema -----------------------------------------------------------------

TEST_F(PgStore, OpenMakesTheSchemaOnceEvenWhenManyOpenAtOnce) {
  std::vector<std::thread> openers;
  std::vector<std::string> errors(6);
  for (std::string& error : errors) {
    openers.emplace_back([this, &error] {
      if (QPgProfile::Open(conninfo_, &error) != nullptr) error = "ok";
    });
  }
  for (std::thread& t : openers) t.join();
  for (std::string const& error : errors) EXPECT_EQ("ok", error);
  EXPECT_EQ(std::to_string(kPgProfileSchemaVersion),
            Sql("SELECT string_agg(version::text, ',') FROM kjobs.schema_version"));
  EXPECT_EQ("1", Sql("SELECT count(*) FROM kjobs.section"));  // the root alone
}

TEST_F(PgStore, OpenRefusesASchemaItCannotUse) {
  struct Case {
    char const* label;
    char const* damage;
    char const* reason;
  };
  Case const cases[] = {
      {"a newer layout", "UPDATE kjobs.schema_version SET version = version + 1",
       "newer than this kjobs reads"},
      {"no version recorded", "DELETE FROM kjobs.schema_version", "not a kjobs profile"},
      {"a table missing", "DROP TABLE kjobs.entry", "not a kjobs profile"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    std::string why;
    conninfo_ = server_->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
    ASSERT_NE(nullptr, QPgProfile::Open(conninfo_, &why)) << why;
    Sql(c.damage);
    EXPECT_EQ(nullptr, QPgProfile::Open(conninfo_, &why));
    EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
  }
}

TEST_F(PgStore, ALoginThatMayOnlyReadReadsAndIsRefusedWrites) {
  Client owner = Connect();
  ASSERT_EQ(kProfileOk, owner->PutString("S", "k", "v", owner.ctx));
  ASSERT_EQ(kProfileOk, owner->Flush());
  Sql("DO $$BEGIN CREATE ROLE kjobs_reader LOGIN;"
      " EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  Sql("GRANT USAGE ON SCHEMA kjobs TO kjobs_reader");
  Sql("GRANT SELECT ON ALL TABLES IN SCHEMA kjobs TO kjobs_reader");

  std::string why;
  std::unique_ptr<QPgProfile> reader =
      QPgProfile::Open(server_->ConnInfo(Database(), "kjobs_reader"), &why);
  ASSERT_NE(nullptr, reader) << why;
  unsigned long ctx = 0;
  ASSERT_EQ(kProfileOk, reader->GetContext(&ctx));
  EXPECT_EQ("v", Read(*reader, ctx, "S", "k"));
  EXPECT_EQ(kProfileOk, reader->LockSection("S", ctx));
  EXPECT_EQ(kProfileReadOnly, reader->PutString("S", "k", "w", ctx));
  EXPECT_EQ(kProfileRolledBack, reader->Flush());
  EXPECT_EQ("v", Read(*owner.store, owner.ctx, "S", "k"));

  // Where the schema is still to be made, such a login is told why it cannot.
  std::string fresh = server_->NewDatabase(&why);
  ASSERT_FALSE(fresh.empty()) << why;
  fresh = fresh.substr(fresh.find("dbname=") + 7);
  fresh = fresh.substr(0, fresh.find(' '));
  EXPECT_EQ(nullptr, QPgProfile::Open(server_->ConnInfo(fresh, "kjobs_reader"), &why));
  EXPECT_NE(std::string::npos, why.find("cannot create the schema")) << why;
}

// ---- several stores, transactions ---------------------------------------------------

TEST_F(PgStore, OtherStoresSeeWritesOnceFlushed) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->PutString("Session\tWeekly", "Operation", "Backup", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutFirstListValue("Session\tWeekly\tSelection Set", "/home", a.ctx));
  EXPECT_EQ("Backup", Read(*a.store, a.ctx, "Session\tWeekly", "Operation"));
  EXPECT_EQ("<status 1>", Read(*b.store, b.ctx, "Session\tWeekly", "Operation"));
  int exists = -1;
  EXPECT_EQ(kProfileOk, b->SectionExists("Session", &exists, b.ctx));
  EXPECT_EQ(0, exists);

  ASSERT_EQ(kProfileOk, a->Flush());
  EXPECT_EQ("Backup", Read(*b.store, b.ctx, "session\tweekly", "operation"));
  QString value;
  unsigned long cursor = 0;
  EXPECT_EQ(kProfileOk,
            b->GetFirstListValue("Session\tWeekly\tSelection Set", &value, &cursor, b.ctx));
  EXPECT_EQ("/home", value.Str());

  // What one store deletes is gone for the other once flushed, and a store
  // that is closed without Flush keeps what it wrote.
  ASSERT_EQ(kProfileOk, b->DeleteSection("Session\tWeekly", b.ctx));
  ASSERT_EQ(kProfileOk, b->PutString("Session\tDaily", "Operation", "Restore", b.ctx));
  b.store.reset();
  EXPECT_EQ("<status 1>", Read(*a.store, a.ctx, "Session\tWeekly", "Operation"));
  EXPECT_EQ("Restore", Read(*a.store, a.ctx, "Session\tDaily", "Operation"));
}

TEST_F(PgStore, AFailedWriteRollsBackTheWholeTransaction) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->PutString("S", "Kept", "old", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());
  // The server refuses one value, as it would a write beyond a quota.
  Sql("ALTER TABLE kjobs.entry ADD CONSTRAINT refuse_boom CHECK (value <> '\\x626f6f6d'::bytea)");

  EXPECT_EQ(kProfileOk, a->PutString("S", "Kept", "new", a.ctx));
  EXPECT_EQ(kProfileOk, a->PutFirstListValue("S\tList", "x", a.ctx));
  EXPECT_EQ(kProfileIoError, a->PutString("S", "Bad", "boom", a.ctx));
  EXPECT_EQ(kProfileRolledBack, a->PutString("S", "After", "1", a.ctx));
  EXPECT_EQ(kProfileRolledBack, a->PutLong("S", "After", 1, 10, a.ctx));
  EXPECT_EQ(kProfileRolledBack, a->DeleteSection("S", a.ctx));
  EXPECT_EQ("old", Read(*a.store, a.ctx, "S", "Kept"));  // reads go on, outside
  EXPECT_EQ(kProfileRolledBack, a->Flush());

  for (Client* c : {&a, &b}) {
    EXPECT_EQ("old", Read(*c->store, c->ctx, "S", "Kept"));
    EXPECT_EQ("<status 1>", Read(*c->store, c->ctx, "S", "After"));
    int exists = -1;
    EXPECT_EQ(kProfileOk, c->store->SectionExists("S\tList", &exists, c->ctx));
    EXPECT_EQ(0, exists);
  }
  // The next transaction starts clean.
  EXPECT_EQ(kProfileOk, a->PutString("S", "Kept", "newer", a.ctx));
  EXPECT_EQ(kProfileOk, a->Flush());
  EXPECT_EQ("newer", Read(*b.store, b.ctx, "S", "Kept"));
}

// A save deletes a subtree and writes it anew: those writes go to the server
// in batches. What the calls say, what reads between them see and what lands
// is what one statement a call gives.
TEST_F(PgStore, WritesIntoSectionsMadeAnewLandAsTheyWouldOneByOne) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->PutString("Schedule\t1", "Active", "old", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutFirstListValue("Schedule\t1\tWhen", "old", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());

  ASSERT_EQ(kProfileOk, a->DeleteSection("Schedule", a.ctx));
  for (int event = 400; event >= 1; --event) {  // listed in the order made
    std::string const section = "Schedule\t" + std::to_string(event);
    std::string const when = section + "\tWhen";
    ASSERT_EQ(kProfileOk, a->PutLong(section.c_str(), "Active", event, 10, a.ctx));
    EXPECT_EQ(kProfileNotFound, a->DeleteKey(section.c_str(), "Unattended", a.ctx));
    ASSERT_EQ(kProfileOk, a->PutFirstListValue(when.c_str(), "DAILY 10:00:00", a.ctx));
    ASSERT_EQ(kProfileOk, a->PutNextListValue(when.c_str(), "DAILY 11:00:00", a.ctx));
  }
  // A key written twice keeps the case it was first written in; a list
  // started again holds only what came after; a key deleted is gone.
  ASSERT_EQ(kProfileOk, a->PutString("Schedule\t7", "Description", "first", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutString("Schedule\t7", "DESCRIPTION", "second", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutFirstListValue("Schedule\t7\tWhen", "WEEKLY 09:00:00 MON", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutString("Schedule\t8", "Gone", "x", a.ctx));
  ASSERT_EQ(kProfileOk, a->DeleteKey("Schedule\t8", "gone", a.ctx));
  EXPECT_EQ("second", Read(*a.store, a.ctx, "Schedule\t7", "description"));  // seen at once
  EXPECT_EQ("old", Read(*b.store, b.ctx, "Schedule\t1", "Active"));        // not by others
  ASSERT_EQ(kProfileOk, a->Flush());

  QString name;
  unsigned long cursor = 0;
  std::vector<std::string> listed;
  for (unsigned long st = b->GetFirstSection("Schedule", &name, &cursor, b.ctx); st == 0;
       st = b->GetNextSection(&name, &cursor, b.ctx)) {
    listed.push_back(name.Str());
  }
  ASSERT_EQ(400u, listed.size());
  EXPECT_EQ("400", listed.front());
  EXPECT_EQ("1", listed.back());
  EXPECT_EQ("1", Read(*b.store, b.ctx, "Schedule\t1", "Active"));
  EXPECT_EQ("second", Read(*b.store, b.ctx, "Schedule\t7", "Description"));
  EXPECT_EQ("Description", Sql("SELECT convert_from(e.name, 'SQL_ASCII') FROM kjobs.entry e"
                               " JOIN kjobs.section s ON s.id = e.section"
                               " WHERE convert_from(s.path, 'SQL_ASCII') = E'\\tschedule\\t7'"
                               " AND convert_from(e.folded, 'SQL_ASCII') = 'description'"));
  EXPECT_EQ("<status 1>", Read(*b.store, b.ctx, "Schedule\t8", "Gone"));
  std::vector<std::string> values;
  QString value;
  for (unsigned long st = b->GetFirstListValue("Schedule\t7\tWhen", &value, &cursor, b.ctx);
       st == 0; st = b->GetNextListValue(&value, &cursor, b.ctx)) {
    values.push_back(value.Str());
  }
  EXPECT_EQ(std::vector<std::string>{"WEEKLY 09:00:00 MON"}, values);
  // "Schedule", 400 events and their lists: no row twice, none left over.
  EXPECT_EQ("801", Sql("SELECT count(*) FROM kjobs.section WHERE path >= E'\\tschedule'::bytea"
                        " AND path < E'\\tschedulf'::bytea"));
}

TEST_F(PgStore, AFailureInABatchOfWritesRollsBackTheWholeSave) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->PutString("Schedule\t1", "Description", "old", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());
  Sql("ALTER TABLE kjobs.entry ADD CONSTRAINT refuse_boom CHECK (value <> '\\x626f6f6d'::bytea)");
  ASSERT_EQ(kProfileOk, a->DeleteSection("Schedule", a.ctx));
  for (int event = 1; event <= 50; ++event) {
    std::string const section = "Schedule\t" + std::to_string(event);
    // The write the server refuses waits in the batch: it is reported by
    // the call that sends the batch, here the Flush.
    EXPECT_EQ(kProfileOk,
              a->PutString(section.c_str(), "Description", event == 30 ? "boom" : "new", a.ctx));
  }
  EXPECT_EQ(kProfileIoError, a->Flush());
  for (Client* c : {&a, &b}) {
    EXPECT_EQ("old", Read(*c->store, c->ctx, "Schedule\t1", "Description"));
    EXPECT_EQ("<status 1>", Read(*c->store, c->ctx, "Schedule\t2", "Description"));
  }
  // A read that sends the batch reports the failure too, and the writes
  // after it are refused until Flush.
  ASSERT_EQ(kProfileOk, a->DeleteSection("Schedule", a.ctx));
  EXPECT_EQ(kProfileOk, a->PutString("Schedule\t2", "Description", "boom", a.ctx));
  QString read;
  EXPECT_EQ(kProfileIoError, a->GetString("Schedule\t2", "Description", &read, a.ctx));
  EXPECT_EQ(kProfileRolledBack, a->PutString("Schedule\t3", "Description", "new", a.ctx));
  EXPECT_EQ(kProfileRolledBack, a->Flush());
  EXPECT_EQ("old", Read(*b.store, b.ctx, "Schedule\t1", "Description"));
  EXPECT_EQ(kProfileOk, a->PutString("Schedule\t4", "Description", "new", a.ctx));
  EXPECT_EQ(kProfileOk, a->Flush());
  EXPECT_EQ("new", Read(*b.store, b.ctx, "Schedule\t4", "Description"));
}

TEST_F(PgStore, AWriteThatWaitsTooLongForAnotherStoreIsBusy) {
  Client a = Connect();
  Client b = Connect("options='-c lock_timeout=200'");
  ASSERT_EQ(kProfileOk, a->PutString("S", "k", "a", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());
  ASSERT_EQ(kProfileOk, a->PutString("S", "k", "a2", a.ctx));  // holds the row, not flushed
  EXPECT_EQ(kProfileBusy, b->PutString("S", "k", "b", b.ctx));
  EXPECT_EQ(kProfileRolledBack, b->Flush());
  ASSERT_EQ(kProfileOk, a->Flush());
  EXPECT_EQ(kProfileOk, b->PutString("S", "k", "b", b.ctx));
  EXPECT_EQ(kProfileOk, b->Flush());
  EXPECT_EQ("b", Read(*a.store, a.ctx, "S", "k"));
}

// Random writes on few names (so that they meet the same sections, keys and
// letter cases), then the scan against the same profile read call by call:
// every section that holds something, depth first in creation order, its
// levels as first written, its keys and its list.
TEST_F(PgStore, AScanGivesWhatTheCallsReadSectionBySection) {
  Client a = Connect();
  char const* const levels[] = {"A", "a", "Sched", "1", "2", "x y"};
  char const* const keys[] = {"k", "K", "Active", "b"};
  std::mt19937 random(11);
  auto section = [&] {
    std::string name = levels[random() % 6];
    for (unsigned n = random() % 3; n > 0; --n) name += std::string("\t") + levels[random() % 6];
    return name;
  };
  for (int i = 0; i < 800; ++i) {
    std::string const at = section();
    char const* const key = keys[random() % 4];
    std::string const value = "v" + std::to_string(random() % 5);
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
        a->PutString(at.c_str(), key, value.c_str(), a.ctx);
        break;
      case 3:
        a->PutFirstListValue(at.c_str(), value.c_str(), a.ctx);
        break;
      case 4:
      case 5:
        a->PutNextListValue(at.c_str(), value.c_str(), a.ctx);
        break;
      case 6:
        a->DeleteKey(at.c_str(), key, a.ctx);
        break;
      case 7:
        if (random() % 4 == 0) a->DeleteSection(at.c_str(), a.ctx);
        break;
      case 8:
        if (random() % 4 == 0) a->RenameSection(at.c_str(), section().c_str(), a.ctx);
        break;
      default:
        ASSERT_EQ(kProfileOk, a->Flush());
    }
  }
  // Inside the open transaction: its writes are seen.
  ASSERT_EQ(kProfileOk, a->PutString("Sched\tLast", "Active", "1", a.ctx));

  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  // A section as text: its levels, its keys by folded name, its list.
  auto shown = [&](kjobs::ScannedSection const& s) {
    std::string text;
    for (std::string const& level : s.levels) text += level + "/";
    std::map<std::string, std::string> byName;
    for (auto const& [name, value] : s.keys) byName[lower(name)] = value;
    for (auto const& [name, value] : byName) text += " " + name + "=" + value;
    text += " |";
    for (std::string const& value : s.list) text += " " + value;
    return text + "\n";
  };
  std::string expected;
  std::function<void(std::vector<std::string> const&)> walk = [&](std::vector<std::string> const&
                                                                        at) {
    std::string name;
    for (std::string const& level : at) name += (name.empty() ? "" : "\t") + level;
    if (!at.empty()) {
      kjobs::ScannedSection s;
      s.levels = at;
      for (char const* key : keys) {
        QString value;
        if (a->GetString(name.c_str(), key, &value, a.ctx) == kProfileOk &&
            std::none_of(s.keys.begin(), s.keys.end(),
                         [&](auto const& k) { return lower(k.first) == lower(key); })) {
          s.keys.emplace_back(key, value.Str());
        }
      }
      QString value;
      unsigned long cursor = 0;
      for (unsigned long st = a->GetFirstListValue(name.c_str(), &value, &cursor, a.ctx); st == 0;
           st = a->GetNextListValue(&value, &cursor, a.ctx)) {
        s.list.push_back(value.Str());
      }
      if (!s.keys.empty() || !s.list.empty()) expected += shown(s);
    }
    std::vector<std::string> children;
    QString child;
    unsigned long cursor = 0;
    for (unsigned long st = a->GetFirstSection(name.c_str(), &child, &cursor, a.ctx); st == 0;
         st = a->GetNextSection(&child, &cursor, a.ctx)) {
      children.push_back(child.Str());
    }
    for (std::string const& level : children) {
      std::vector<std::string> below = at;
      below.push_back(level);
      walk(below);
    }
  };
  walk({});
  std::string scanned;
  std::size_t holding = 0;
  ASSERT_EQ(kProfileOk, a->Scan([&](kjobs::ScannedSection const& s) {
    scanned += shown(s);
    ++holding;
  }));
  EXPECT_GT(holding, 10u);
  EXPECT_EQ(expected, scanned);
  EXPECT_NE(scanned.find("Sched/Last/ active=1 |"), std::string::npos) << scanned;
  // The transaction goes on after the scan, and is committed whole.
  ASSERT_EQ(kProfileOk, a->Flush());
}

// The store against the plain reference model, as the other stores are:
// random operations on few names, locks among them, so that writes go by
// every path (one at a time, into sections a transaction made, into
// sections known under a lock), each status and output and the whole tree
// the model's.
TEST_F(PgStore, DoesWhatTheReferenceModelDoes) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::string why;
    std::string const conninfo = server_->NewDatabase(&why);
    ASSERT_FALSE(conninfo.empty()) << why;
    std::unique_ptr<QPgProfile> store = QPgProfile::Open(conninfo, &why);
    ASSERT_NE(nullptr, store) << why;
    ReferenceProfile model;
    // Odd seeds on two levels only: "S" and "s", one section in two cases.
    side_by_side::SideBySide(&model, store.get(), seed, seed % 2 != 0 ? 2 : 8).Run(3000);
  }
}

// A section deleted and written again under its lock is written as what
// differs from what is stored; without the lock it is deleted and written
// whole. Over random saves (events added, changed, removed, renumbered out
// of order, keys and levels in other letter cases, lists grown, shortened
// and emptied, reads and deletes in the middle of a save, another writer
// between saves) both ways give the same statuses and leave the same rows.
TEST_F(PgStore, ASectionRewrittenUnderItsLockIsStoredAsWritingItWholeStoresIt) {
  std::string why;
  Client diff = Connect();  // on the fixture's database
  std::string const other = server_->NewDatabase(&why);
  ASSERT_FALSE(other.empty()) << why;
  std::unique_ptr<QPgProfile> whole = QPgProfile::Open(other, &why);
  ASSERT_NE(nullptr, whole) << why;
  unsigned long wholeCtx = 0;
  ASSERT_EQ(kProfileOk, whole->GetContext(&wholeCtx));
  std::unique_ptr<QPgProfile> outsider[2] = {QPgProfile::Open(conninfo_, &why),
                                             QPgProfile::Open(other, &why)};
  ASSERT_NE(nullptr, outsider[0]);
  ASSERT_NE(nullptr, outsider[1]);
  unsigned long outsiderCtx[2] = {};
  for (int s = 0; s < 2; ++s) ASSERT_EQ(kProfileOk, outsider[s]->GetContext(&outsiderCtx[s]));
  QPgProfile* stores[2] = {diff.store.get(), whole.get()};
  unsigned long contexts[2] = {diff.ctx, wholeCtx};

  auto both = [&](std::string const& what, auto op) {
    unsigned long const a = op(stores[0], contexts[0]);
    unsigned long const b = op(stores[1], contexts[1]);
    EXPECT_EQ(a, b) << what;
  };
  auto rows = [&](QPgProfile* store) {
    std::string text;
    EXPECT_EQ(kProfileOk, store->Scan([&](kjobs::ScannedSection const& s) {
      for (std::string const& level : s.levels) text += level + "/";
      std::vector<std::pair<std::string, std::string>> keys = s.keys;
      std::sort(keys.begin(), keys.end());
      for (auto const& [name, value] : keys) text += " " + name + "=" + value;
      text += " |";
      for (std::string const& value : s.list) text += " " + value;
      text += "\n";
    }));
    return text;
  };

  char const* const tops[] = {"Schedule", "SCHEDULE", "schedule"};
  char const* const keys[] = {"Active", "ACTIVE", "Description", "Backup Type"};
  char const* const lists[] = {"When", "WHEN", "Relationships"};
  std::mt19937 random(5);
  std::vector<int> events = {1, 2, 3, 4};
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    if (round % 7 == 3) {  // another writer between two saves, without the lock
      for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(kProfileOk, outsider[s]->PutString("Schedule\t99", "Description", "theirs",
                                                     outsiderCtx[s]));
        ASSERT_EQ(kProfileOk, outsider[s]->Flush());
      }
    }
    // What this save holds: events kept, dropped, added, in a shuffled order.
    if (random() % 3 == 0 && events.size() > 1) events.erase(events.begin() + random() % events.size());
    if (random() % 2 == 0) events.push_back(static_cast<int>(5 + random() % 20));
    if (random() % 4 == 0) std::shuffle(events.begin(), events.end(), random);
    std::string const top = tops[random() % 3];
    ASSERT_EQ(kProfileOk, diff->LockSection(top.c_str(), diff.ctx));
    both("delete", [&](QPgProfile* p, unsigned long c) { return p->DeleteSection(top.c_str(), c); });
    for (int event : events) {
      std::string const section = std::string(tops[random() % 3]) + "\t" + std::to_string(event);
      for (int k = 0; k < 3; ++k) {
        std::string const key = keys[random() % 4];
        std::string const value = "v" + std::to_string(random() % 3);
        if (random() % 5 == 0) {
          both("delete key", [&](QPgProfile* p, unsigned long c) {
            return p->DeleteKey(section.c_str(), key.c_str(), c);
          });
        } else {
          both("put " + section, [&](QPgProfile* p, unsigned long c) {
            return p->PutString(section.c_str(), key.c_str(), value.c_str(), c);
          });
        }
      }
      for (int l = 0; l < 2; ++l) {
        std::string const list = section + "\t" + lists[random() % 3];
        unsigned values = random() % 4;
        if (values == 0 && random() % 2 == 0) {
          both("delete list", [&](QPgProfile* p, unsigned long c) {
            return p->DeleteSection(list.c_str(), c);
          });
          continue;
        }
        for (unsigned v = 0; v < values; ++v) {
          std::string const value = "t" + std::to_string(random() % 3);
          both("list", [&](QPgProfile* p, unsigned long c) {
            return v == 0 ? p->PutFirstListValue(list.c_str(), value.c_str(), c)
                          : p->PutNextListValue(list.c_str(), value.c_str(), c);
          });
        }
      }
      if (random() % 15 == 0) {  // a read in the middle of the save
        both("read", [&](QPgProfile* p, unsigned long c) {
          QString value;
          unsigned long const status = p->GetString(section.c_str(), "Active", &value, c);
          return status * 1000 + value.Str().size();
        });
      }
      if (random() % 20 == 0) {  // the whole section dropped again
        both("delete again", [&](QPgProfile* p, unsigned long c) {
          return p->DeleteSection(top.c_str(), c);
        });
      }
    }
    both("beside", [&](QPgProfile* p, unsigned long c) {
      return p->PutLong("kjobs\tSchedule Change", "Change", round, 10, c);
    });
    QProfileTime stamp;
    ASSERT_EQ(kProfileOk, diff->UnlockSection(top.c_str(), &stamp, diff.ctx));
    both("flush", [&](QPgProfile* p, unsigned long) { return p->Flush(); });
    ASSERT_EQ(rows(stores[1]), rows(stores[0]));
  }
  EXPECT_NE(rows(stores[0]).find(" Description=v"), std::string::npos);
}

// What a store knows under a lock it holds does not make a write of another
// writer that took no lock go wrong: a write into a section known there that
// the other removed meanwhile makes it again, as a write one at a time does.
TEST_F(PgStore, AWriteUnderALockIntoASectionRemovedWithoutTheLockMakesItAgain) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->PutString("Limits", "Max Running", "2", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutString("Limits\tRunning\t7", "State", "old", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());
  ASSERT_EQ(kProfileOk, a->LockSection("Limits", a.ctx));
  ASSERT_EQ(kProfileOk, b->DeleteSection("Limits\tRunning\t7", b.ctx));  // "Running" goes too
  ASSERT_EQ(kProfileOk, b->Flush());
  ASSERT_EQ(kProfileOk, a->PutString("Limits\tRunning\t7", "State", "new", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutFirstListValue("Limits\tRunning\t7", "v", a.ctx));
  ASSERT_EQ(kProfileOk, a->PutString("Limits\tRunning\t7\tBelow", "K", "x", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());
  QProfileTime stamp;
  ASSERT_EQ(kProfileOk, a->UnlockSection("Limits", &stamp, a.ctx));
  EXPECT_EQ("new", Read(*b.store, b.ctx, "Limits\tRunning\t7", "State"));
  EXPECT_EQ("x", Read(*b.store, b.ctx, "Limits\tRunning\t7\tBelow", "K"));
  EXPECT_EQ("2", Read(*b.store, b.ctx, "Limits", "Max Running"));
  QString value;
  unsigned long cursor = 0;
  ASSERT_EQ(kProfileOk, b->GetFirstListValue("Limits\tRunning\t7", &value, &cursor, b.ctx));
  EXPECT_EQ("v", value.Str());
}

TEST_F(PgStore, ThreadsShareOneStore) {
  Client a = Connect();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&a, t] {
      unsigned long ctx = 0;
      if (a->GetContext(&ctx) != kProfileOk) return;
      for (int i = 0; i < 50; ++i) {
        std::string section = "T" + std::to_string(t);
        a->PutLong(section.c_str(), std::to_string(i).c_str(), i, 10, ctx);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(kProfileOk, a->Flush());
  EXPECT_EQ("200", Sql("SELECT count(*) FROM kjobs.entry"));
}

// ---- locks ------------------------------------------------------------------------

TEST_F(PgStore, LocksHoldBetweenStores) {
  Client a = Connect();
  Client b = Connect();
  unsigned long const a2 = [&] {
    unsigned long c = 0;
    a->GetContext(&c);
    return c;
  }();
  enum Op { kLock, kUnlock, kWrite, kFlush };
  struct Step {
    char const* label;
    Client* client;
    unsigned long context;  // 0: the client's first
    Op op;
    char const* section;
    unsigned long status;
  };
  Step const steps[] = {
      {"a locks", &a, 0, kLock, "Schedule", kProfileOk},
      {"b is refused", &b, 0, kLock, "Schedule", kProfileLocked},
      {"b is refused in other case", &b, 0, kLock, "SCHEDULE", kProfileLocked},
      {"b cannot unlock it", &b, 0, kUnlock, "Schedule", kProfileNotLocked},
      {"b locks another section", &b, 0, kLock, "Schedule\t1", kProfileOk},
      {"a writes under its lock", &a, 0, kWrite, "Schedule\t2", kProfileOk},
      {"a unlocks before flushing", &a, 0, kUnlock, "Schedule", kProfileOk},
      {"b waits for a's commit", &b, 0, kLock, "Schedule", kProfileLocked},
      {"a's other context may take it", &a, a2, kLock, "Schedule", kProfileOk},
      {"and give it back", &a, a2, kUnlock, "Schedule", kProfileOk},
      {"a flushes", &a, 0, kFlush, "", kProfileOk},
      {"now b gets it", &b, 0, kLock, "Schedule", kProfileOk},
      {"and a is refused", &a, 0, kLock, "schedule", kProfileLocked},
      {"b unlocks with nothing pending", &b, 0, kUnlock, "Schedule", kProfileOk},
      {"at once a gets it", &a, 0, kLock, "Schedule", kProfileOk},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.label);
    QPgProfile& store = *s.client->store;
    unsigned long ctx = s.context != 0 ? s.context : s.client->ctx;
    QProfileTime stamp;
    unsigned long status = 0;
    switch (s.op) {
      case kLock:
        status = store.LockSection(s.section, ctx);
        break;
      case kUnlock:
        status = store.UnlockSection(s.section, &stamp, ctx);
        break;
      case kWrite:
        status = store.PutString(s.section, "Active", "1", ctx);
        break;
      case kFlush:
        status = store.Flush();
        break;
    }
    EXPECT_EQ(s.status, status);
  }
}

TEST_F(PgStore, LockHolderNamesTheSessionThatHoldsASectionsLock) {
  Client a = Connect("application_name=holder-app");
  Client b = Connect();
  // "Schedule" and sections whose keys have either sign: the server records
  // a key as its two 32-bit halves.
  std::vector<std::string> sections = {"Schedule"};
  bool negative = false, positive = false;
  for (int i = 0; i < 64 && !(negative && positive); ++i) {
    std::string const section = "Session\t" + std::to_string(i);
    bool const isNegative = PgSectionLockKey(section) < 0;
    if (isNegative ? negative : positive) continue;
    (isNegative ? negative : positive) = true;
    sections.push_back(section);
  }
  ASSERT_EQ(3u, sections.size());
  for (std::string const& section : sections) {
    SCOPED_TRACE(section);
    EXPECT_EQ("", b->LockHolder(section));  // free
    ASSERT_EQ(kProfileOk, a->LockSection(section, a.ctx));
  }
  std::string const holder = "server process " + std::to_string(a->ServerProcessId()) +
                             " (holder-app, user ";
  for (std::string const& section : sections) {
    SCOPED_TRACE(section);
    EXPECT_EQ(0u, b->LockHolder(section).rfind(holder, 0)) << b->LockHolder(section);
  }
  EXPECT_EQ(0u, b->LockHolder("SCHEDULE").rfind(holder, 0));  // the key of the folded name
  EXPECT_EQ("", b->LockHolder("Session\tWeekly"));
  QProfileTime stamp;
  ASSERT_EQ(kProfileOk, a->UnlockSection("Schedule", &stamp, a.ctx));
  EXPECT_EQ("", b->LockHolder("Schedule"));
}

TEST_F(PgStore, AClosedStoreReleasesItsLocks) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->LockSection("Schedule", a.ctx));
  ASSERT_EQ(kProfileLocked, b->LockSection("Schedule", b.ctx));
  int const pid = a->ServerProcessId();
  a.store.reset();
  std::string why;
  ASSERT_TRUE(server_->WaitGone(pid, &why)) << why;
  EXPECT_EQ(kProfileOk, b->LockSection("Schedule", b.ctx));
}

TEST_F(PgStore, ProcessesTakingTurnsUnderALockLoseNoUpdate) {
  Client setup = Connect();
  ASSERT_EQ(kProfileOk, setup->PutLong("Counter", "Value", 0, 10, setup.ctx));
  ASSERT_EQ(kProfileOk, setup->Flush());
  int const kRounds = 100;
  auto worker = [this, kRounds]() -> int {
    std::string why;
    std::unique_ptr<QPgProfile> store = QPgProfile::Open(conninfo_, &why);
    unsigned long ctx = 0;
    if (store == nullptr || store->GetContext(&ctx) != kProfileOk) return 10;
    for (int round = 0; round < kRounds; ++round) {
      unsigned long status = kProfileLocked;
      for (long tries = 0; status == kProfileLocked && tries < 1000000; ++tries) {
        status = store->LockSection("Counter", ctx);
        if (status == kProfileLocked) sched_yield();
      }
      if (status != kProfileOk) return 11;
      long value = -1;
      if (store->GetLong("Counter", "Value", &value, 10, ctx) != kProfileOk) return 12;
      if (store->PutLong("Counter", "Value", value + 1, 10, ctx) != kProfileOk) return 13;
      if (store->Flush() != kProfileOk) return 14;
      QProfileTime stamp;
      if (store->UnlockSection("Counter", &stamp, ctx) != kProfileOk) return 15;
    }
    return 0;
  };
  pid_t first = StartChild(worker);
  pid_t second = StartChild(worker);
  EXPECT_EQ(0, WaitChild(first));
  EXPECT_EQ(0, WaitChild(second));
  long value = -1;
  EXPECT_EQ(kProfileOk, setup->GetLong("Counter", "Value", &value, 10, setup.ctx));
  EXPECT_EQ(2 * kRounds, value);
}

// ---- lost connections ----------------------------------------------------------------

TEST_F(PgStore, AHolderWhoseConnectionDiesLosesItsLock) {
  Client a = Connect();
  Client b = Connect();
  ASSERT_EQ(kProfileOk, a->LockSection("Session\tWeekly", a.ctx));
  ASSERT_EQ(kProfileLocked, b->LockSection("Session\tWeekly", b.ctx));
  int const pid = a->ServerProcessId();
  std::string why;
  ASSERT_TRUE(server_->Terminate(pid, &why)) << why;

  EXPECT_EQ(kProfileOk, b->LockSection("Session\tWeekly", b.ctx));
  EXPECT_EQ("<status 15>", Read(*a.store, a.ctx, "S", "k"));  // kProfileConnectionLost
  EXPECT_EQ(0, a->ServerProcessId());
  EXPECT_EQ("<status 1>", Read(*a.store, a.ctx, "S", "k"));  // reconnected
  EXPECT_NE(0, a->ServerProcessId());
  EXPECT_NE(pid, a->ServerProcessId());
  EXPECT_EQ(kProfileLocked, a->LockSection("Session\tWeekly", a.ctx));
  // What a wrote after losing its lock is not committed, and it is told so.
  EXPECT_EQ(kProfileRolledBack, a->PutString("Session\tWeekly", "k", "v", a.ctx));
  EXPECT_EQ(kProfileRolledBack, a->Flush());
  QProfileTime stamp;
  EXPECT_EQ(kProfileOk, a->UnlockSection("Session\tWeekly", &stamp, a.ctx));  // gone already
  EXPECT_EQ(kProfileNotLocked, a->UnlockSection("Session\tWeekly", &stamp, a.ctx));
  EXPECT_EQ(kProfileOk, a->PutString("Other", "k", "v", a.ctx));
  EXPECT_EQ(kProfileOk, a->Flush());
}

TEST_F(PgStore, AnInterruptedSaveLeavesTheOldValues) {
  // Where the connection dies: before the n-th of three writes, or before
  // the Flush (n = 4).
  for (int killAt = 1; killAt <= 4; ++killAt) {
    SCOPED_TRACE(killAt);
    Client a = Connect();
    Client b = Connect();
    std::string const section = "Session\tS" + std::to_string(killAt);
    for (char const* key : {"k1", "k2", "k3"}) {
      ASSERT_EQ(kProfileOk, a->PutString(section.c_str(), key, "old", a.ctx));
    }
    ASSERT_EQ(kProfileOk, a->Flush());
    ASSERT_EQ(kProfileOk, a->LockSection(section.c_str(), a.ctx));
    std::vector<unsigned long> statuses;
    for (int step = 1; step <= 4; ++step) {
      if (step == killAt) {
        std::string why;
        ASSERT_TRUE(server_->Terminate(a->ServerProcessId(), &why)) << why;
      }
      std::string key = "k" + std::to_string(step);
      statuses.push_back(step < 4 ? a->PutString(section.c_str(), key.c_str(), "new", a.ctx)
                                  : a->Flush());
    }
    // Writes into a section this store holds the lock of wait in the batch:
    // the loss is met by the Flush, wherever it came.
    for (int step = 1; step <= 4; ++step) {
      unsigned long expected = step < 4 ? kProfileOk : kProfileConnectionLost;
      EXPECT_EQ(expected, statuses[step - 1]) << "step " << step;
    }
    for (char const* key : {"k1", "k2", "k3"}) {
      EXPECT_EQ("old", Read(*b.store, b.ctx, section.c_str(), key)) << key;
    }
    // The lock went with the connection: a writes nothing until it lets go
    // of it, and then the store works again.
    EXPECT_EQ(kProfileOk, b->LockSection(section.c_str(), b.ctx));
    EXPECT_EQ(kProfileRolledBack, a->PutString(section.c_str(), "k1", "again", a.ctx));
    EXPECT_EQ(kProfileRolledBack, a->Flush());
    QProfileTime stamp;
    EXPECT_EQ(kProfileOk, a->UnlockSection(section.c_str(), &stamp, a.ctx));
    EXPECT_EQ(kProfileOk, a->PutString(section.c_str(), "k1", "again", a.ctx));
    EXPECT_EQ(kProfileOk, a->Flush());
    EXPECT_EQ("again", Read(*b.store, b.ctx, section.c_str(), "k1"));
  }
}

TEST_F(PgStore, ACommitWhoseAnswerIsLostIsReportedAsWhatBecameOfIt) {
  // The proxy cuts the connection: before the COMMIT reaches the server, or
  // right after the server committed, when the server can be reached again
  // or not.
  using After = PgFaultProxy::After;
  std::string const commit = std::string(1, '\0') + kjobs::pg::StatementName(kjobs::pg::kCommit) +
                             std::string(1, '\0');
  struct Case {
    char const* label;
    bool afterCommit;
    After after;
    unsigned long flushed;
    char const* stored;
  };
  Case const cases[] = {
      {"COMMIT never arrived", false, After::kPassOn, kProfileConnectionLost, "old"},
      {"committed, server reached again", true, After::kPassOn, kProfileOk, "new"},
      {"committed, server not reached again", true, After::kRefuse, kProfileOutcomeUnknown, "new"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    PgFaultProxy proxy;
    std::string why;
    ASSERT_TRUE(proxy.Start(conninfo_, &why)) << why;
    std::unique_ptr<QPgProfile> store = QPgProfile::Open(proxy.ConnInfo(), &why);
    ASSERT_NE(nullptr, store) << why;
    unsigned long ctx = 0;
    ASSERT_EQ(kProfileOk, store->GetContext(&ctx));
    std::string const section = std::string("Session\t") + c.label;
    ASSERT_EQ(kProfileOk, store->PutString(section.c_str(), "k", "old", ctx));
    ASSERT_EQ(kProfileOk, store->Flush());
    ASSERT_EQ(kProfileOk, store->PutString(section.c_str(), "k", "new", ctx));
    ASSERT_EQ(kProfileOk, store->PutFirstListValue((section + "\tList").c_str(), "x", ctx));
    if (c.afterCommit) {
      proxy.CutAfterCommit(c.after);
    } else {
      proxy.CutWhenClientSends(commit, c.after);
    }
    EXPECT_EQ(c.flushed, store->Flush());
    EXPECT_EQ(1, proxy.Cuts());
    Client direct = Connect();
    EXPECT_EQ(c.stored, Read(*direct.store, direct.ctx, section.c_str(), "k"));
    int exists = -1;
    EXPECT_EQ(kProfileOk, direct->SectionExists((section + "\tList").c_str(), &exists, direct.ctx));
    EXPECT_EQ(std::string(c.stored) == "new" ? 1 : 0, exists);
  }
}

TEST_F(PgStore, AConnectionLostWhileOpeningIsReportedAsSuch) {
  // Cut while the schema is looked at, and while the statements are prepared.
  for (char const* cutAt : {"schema_version", "WITH RECURSIVE"}) {
    SCOPED_TRACE(cutAt);
    PgFaultProxy proxy;
    std::string why;
    ASSERT_TRUE(proxy.Start(conninfo_, &why)) << why;
    proxy.CutWhenClientSends(cutAt, PgFaultProxy::After::kPassOn);
    EXPECT_EQ(nullptr, QPgProfile::Open(proxy.ConnInfo(), &why));
    EXPECT_EQ(1, proxy.Cuts());
    EXPECT_NE(std::string::npos, why.find("connection to the profile server was lost")) << why;
    EXPECT_EQ(std::string::npos, why.find("not a kjobs profile")) << why;
  }
}

TEST_F(PgStore, ALostIdleConnectionCostsOneStatus) {
  Client a = Connect();
  ASSERT_EQ(kProfileOk, a->PutString("S", "k", "v", a.ctx));
  ASSERT_EQ(kProfileOk, a->Flush());
  QString name;
  unsigned long cursor = 0;
  ASSERT_EQ(kProfileOk, a->GetFirstSection("", &name, &cursor, a.ctx));
  std::string why;
  ASSERT_TRUE(server_->Terminate(a->ServerProcessId(), &why)) << why;
  // Nothing was pending and no lock held: one call reports the loss, and the
  // next ones, the open listing included, carry on.
  EXPECT_EQ(kProfileConnectionLost, a->PutString("S", "k", "w", a.ctx));
  EXPECT_EQ(kProfileEndOfList, a->GetNextSection(&name, &cursor, a.ctx));
  EXPECT_EQ(kProfileOk, a->PutString("S", "k", "w", a.ctx));
  EXPECT_EQ(kProfileOk, a->Flush());
  EXPECT_EQ("w", Read(*a.store, a.ctx, "S", "k"));
}

TEST_F(PgStore, AServerRestartCostsOneStatusOfEachStoreAndLocksAreTakenAgain) {
  for (bool const immediate : {true, false}) {
    SCOPED_TRACE(immediate ? "stopped immediately" : "stopped fast");
    Client a = Connect();
    Client b = Connect();
    ASSERT_EQ(kProfileOk, a->PutString("Schedule", "k", "v", a.ctx));
    ASSERT_EQ(kProfileOk, a->Flush());
    ASSERT_EQ(kProfileOk, a->LockSection("Session\tWeekly", a.ctx));
    std::string why;
    ASSERT_TRUE(server_->Restart(immediate, &why)) << why;

    // The first call of each store that meets the loss says so, as a lost
    // connection (not an I/O error, which no reconnection follows); every
    // call after it reads, writes and locks again.
    int exists = 0;
    EXPECT_EQ(kProfileConnectionLost, a->SectionExists("Schedule", &exists, a.ctx));
    EXPECT_EQ(kProfileOk, a->SectionExists("Schedule", &exists, a.ctx));
    EXPECT_EQ(1, exists);
    EXPECT_EQ("v", Read(*a.store, a.ctx, "Schedule", "k"));
    QString name;
    unsigned long cursor = 0;
    EXPECT_EQ(kProfileConnectionLost, b->GetFirstSection("", &name, &cursor, b.ctx));
    EXPECT_EQ(kProfileOk, b->GetFirstSection("", &name, &cursor, b.ctx));
    // a's lock went with the server: b may take it, and a's writes under it
    // are refused until a takes it again.
    EXPECT_EQ(kProfileOk, b->LockSection("Session\tWeekly", b.ctx));
    QProfileTime stamp;
    EXPECT_EQ(kProfileOk, b->UnlockSection("Session\tWeekly", &stamp, b.ctx));
    EXPECT_EQ(kProfileRolledBack, a->PutString("Session\tWeekly", "k", "v", a.ctx));
    EXPECT_EQ(kProfileRolledBack, a->Flush());
    EXPECT_EQ(kProfileOk, a->LockSection("Session\tWeekly", a.ctx));
    EXPECT_EQ(kProfileOk, a->PutString("Session\tWeekly", "k", "w", a.ctx));
    EXPECT_EQ(kProfileOk, a->Flush());
    EXPECT_EQ(kProfileLocked, b->LockSection("Session\tWeekly", b.ctx));
    EXPECT_EQ("w", Read(*b.store, b.ctx, "Session\tWeekly", "k"));
  }
}

}  // namespace
