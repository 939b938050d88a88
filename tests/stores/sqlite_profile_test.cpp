// The SQLite store in one process: the conformance suite, the lock hash, the
// file it keeps, what it refuses to open, a full disk, other connections on
// the same file, and threads sharing one store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stores/sqlite_profile.h"
#include "stores/sqlite_profile_internal.h"
#include "stores/store_text_internal.h"
#include "tests/stores/profile_conformance.h"
#include "tests/stores/sqlite_test_support.h"

KJOBS_PROFILE_CONFORMANCE(Sqlite, StoreFactory{"Sqlite",
                                               [](std::string const& dir) {
                                                 return std::unique_ptr<QProfile>(
                                                     OpenStore(dir + "/profile.db"));
                                               },
                                               nullptr});

namespace {

using kjobs::SipHash24;
using kjobs::detail::SectionLockOffset;
using Names = std::vector<std::string>;

// A store on a fresh file and one context on it.
class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  void Reopen(QSqliteOptions const& options = QSqliteOptions()) {
    store_.reset();
    store_ = OpenStore(path_, options);
    ASSERT_NE(nullptr, store_);
    ASSERT_EQ(kProfileOk, store_->GetContext(&ctx_));
  }

  std::string Read(QProfile& store, unsigned long ctx, QString const& section, QString const& key) {
    QString value;
    unsigned long const status = store.GetString(section, key, &value, ctx);
    return status == kProfileOk ? value.Str() : "<status " + std::to_string(status) + ">";
  }
  std::string Read(QString const& section, QString const& key) {
    return Read(*store_, ctx_, section, key);
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("profile.db");
  std::unique_ptr<QSqliteProfile> store_;
  unsigned long ctx_ = 0;
};

// Runs one statement on the file (made when missing) through a connection of
// its own and gives the first column of the first row.
std::string Query(std::string const& path, char const* sql) {
  sqlite3* db = nullptr;
  std::string result = "<cannot open>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    result = "<" + std::string(sqlite3_errmsg(db)) + ">";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      int const rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(stmt, 0));
        result = text != nullptr ? text : "<null>";
      } else {
        result = rc == SQLITE_DONE ? "<no row>" : "<" + std::string(sqlite3_errmsg(db)) + ">";
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

// The reference vectors of SipHash-2-4: key 00..0f, message 00, 01, ... of
// the given length.
TEST(SipHash, GivesTheReferenceVectors) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  Case const cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  unsigned char key[16], message[64];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 64; ++i) message[i] = static_cast<unsigned char>(i);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.hash, SipHash24(key, message, c.length));
  }
}

// Far beyond the bytes SQLite locks on the same file (around 1 GiB).
TEST(SipHash, SpreadsSectionNamesOverBytesFarBeyondSqlites) {
  Names const sections = {"Schedule", "Session\tWeekly", "Session\tDaily", "Session\tweekly2", ""};
  std::vector<off_t> offsets;
  for (std::string const& s : sections) {
    off_t const offset = SectionLockOffset(s);
    EXPECT_GE(offset, kjobs::detail::kSectionLockBase) << s;
    EXPECT_LT(offset, kjobs::detail::kSectionLockBase + (off_t{1} << 61)) << s;
    for (off_t const other : offsets) EXPECT_NE(other, offset) << s;
    offsets.push_back(offset);
  }
}

TEST_F(SqliteStore, KeepsItsProfileAcrossReopening) {
  std::string const big(5000, 'x');
  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> const entries = {
      {"Session\tIt's \"q\"", "50%_off", "a_b%c"},
      {"Session\tIt's \"q\"\tSME Options\t0001", "k\tk", "line\r\nline"},
      {"Schedule\t" + big, big, big + big},
      {"Bytes\t\xff\x80", std::string("n\0ul", 4), std::string("\0v\0", 3)},
  };
  for (Entry const& e : entries) {
    ASSERT_EQ(kProfileOk, store_->PutString(e.section, e.key, e.value, ctx_));
  }
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("Schedule\t1\tWhen", "Daily 10:00", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("Schedule\t1\tWhen", "'", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  Reopen();
  for (Entry const& e : entries) {
    SCOPED_TRACE(e.section.substr(0, 40));
    EXPECT_EQ(e.value, Read(e.section, e.key));
    // A pattern character matches only itself.
    EXPECT_EQ("<status 1>", Read(e.section, e.key + "%"));
  }
  EXPECT_EQ("<status 1>", Read("Session\tIt's \"q\"", "50%xoff"));
  EXPECT_EQ("<status 1>", Read("Session\tIt_s \"q\"", "50%_off"));
  QString value;
  unsigned long cursor = 0;
  ASSERT_EQ(kProfileOk, store_->GetFirstListValue("schedule\t1\twhen", &value, &cursor, ctx_));
  EXPECT_EQ("Daily 10:00", value.Str());
  ASSERT_EQ(kProfileOk, store_->GetNextListValue(&value, &cursor, ctx_));
  EXPECT_EQ("'", value.Str());
  EXPECT_EQ(kProfileEndOfList, store_->GetNextListValue(&value, &cursor, ctx_));
  EXPECT_EQ("ok", Query(path_, "PRAGMA integrity_check"));
}

TEST_F(SqliteStore, ClosingCommitsWhatWasNotFlushed) {
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "Operation", "Backup", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("Session\tA\tSelection Set", "/home", ctx_));
  Reopen();
  EXPECT_EQ("Backup", Read("Session\tA", "Operation"));
}

TEST_F(SqliteStore, SetsUpTheFileAsDescribed) {
  ASSERT_EQ(kProfileOk, store_->PutString("S", "k", "v", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("wal", Query(path_, "PRAGMA journal_mode"));
  EXPECT_EQ("2", Query(path_, "PRAGMA user_version"));
  EXPECT_EQ("<no row>", Query(path_, "PRAGMA foreign_key_check"));
  // The section locks are on the file itself: nothing else lies beside it.
  ASSERT_EQ(kProfileOk, store_->LockSection("S", ctx_));
  Names beside;
  for (auto const& entry : std::filesystem::directory_iterator(dir_.path()))
    beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ((Names{"profile.db", "profile.db-shm", "profile.db-wal"}), beside);
}

// The section tree: a rename moves only the top row of the subtree, and a
// delete leaves no row behind.
TEST_F(SqliteStore, RenameAndDeleteWorkOnTheTopRowOfTheSubtree) {
  for (int i = 0; i < 50; ++i) {
    std::string const below = "Session\tOld\tSME Options\t" + std::to_string(i);
    ASSERT_EQ(kProfileOk, store_->PutString(below, "k", std::to_string(i), ctx_));
    ASSERT_EQ(kProfileOk, store_->PutFirstListValue(below + "\tWhen", "w", ctx_));
  }
  ASSERT_EQ(kProfileOk, store_->Flush());
  std::string const before = Query(path_,
                                   "SELECT group_concat(id || ':' || parent) FROM sections"
                                   " WHERE folded <> 'old'");
  ASSERT_EQ(kProfileOk, store_->RenameSection("Session\tOld", "Session\tNew", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ(before, Query(path_,
                          "SELECT group_concat(id || ':' || parent) FROM sections"
                          " WHERE folded <> 'new'"));
  EXPECT_EQ("49", Read("Session\tNew\tSME Options\t49", "k"));

  ASSERT_EQ(kProfileOk, store_->DeleteSection("Session\tNew", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("1", Query(path_, "SELECT count(*) FROM sections"));  // the root alone
  EXPECT_EQ("0", Query(path_, "SELECT count(*) FROM keys"));
  EXPECT_EQ("0", Query(path_, "SELECT count(*) FROM list_values"));
}

// Within one batch the store skips the list clear and key delete of a
// section it made, and keeps each list's last position: the lists and keys
// must still come out as if every statement had run, in the batch and after.
TEST_F(SqliteStore, ABatchWritesListsAndKeysOfSectionsItMadeAsWritten) {
  auto list = [this](std::string const& section) {
    std::string values;
    QString value;
    unsigned long cursor = 0;
    for (unsigned long st = store_->GetFirstListValue(section, &value, &cursor, ctx_);
         st == kProfileOk; st = store_->GetNextListValue(&value, &cursor, ctx_)) {
      values += value.Str() + ",";
    }
    return values;
  };
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("Old\tList", "a", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("Old\tList", "b", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Old", "k", "v", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());

  // A list from an earlier batch goes on after its last value.
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("Old\tList", "c", ctx_));
  // One made in this batch, written, then written again from its first value.
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("New\tList", "x", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("New\tList", "y", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("New\tList", "z", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("New\tList", "w", ctx_));
  // A next value first, on a section made in this batch.
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("New\tOther", "p", ctx_));
  // Keys of a section made in this batch: one never written, one written.
  ASSERT_EQ(kProfileOk, store_->PutString("New", "kept", "1", ctx_));
  EXPECT_EQ(kProfileNotFound, store_->DeleteKey("New", "never", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("New", "gone", "2", ctx_));
  EXPECT_EQ(kProfileOk, store_->DeleteKey("New", "gone", ctx_));
  EXPECT_EQ(kProfileNotFound, store_->DeleteKey("New", "gone", ctx_));
  // A section made and emptied in this batch goes, as any emptied one does.
  ASSERT_EQ(kProfileOk, store_->PutString("Brief", "only", "1", ctx_));
  EXPECT_EQ(kProfileOk, store_->DeleteKey("Brief", "only", ctx_));
  for (int pass = 0; pass < 2; ++pass) {  // in the batch, then committed and reopened
    SCOPED_TRACE(pass);
    EXPECT_EQ("a,b,c,", list("Old\tList"));
    EXPECT_EQ("z,w,", list("New\tList"));
    EXPECT_EQ("p,", list("New\tOther"));
    EXPECT_EQ("1", Read("New", "kept"));
    EXPECT_EQ("<status " + std::to_string(kProfileNotFound) + ">", Read("New", "gone"));
    int exists = 1;
    ASSERT_EQ(kProfileOk, store_->SectionExists("Brief", &exists, ctx_));
    EXPECT_EQ(0, exists);
    ASSERT_EQ(kProfileOk, store_->Flush());
    Reopen();
  }
  // A batch that fails takes what it knew with it: the next one starts over.
  ASSERT_EQ(kProfileOk, store_->PutFirstListValue("Third\tList", "1", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("Third\tList", "2", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutNextListValue("Third\tList", "3", ctx_));
  EXPECT_EQ("1,2,3,", list("Third\tList"));
}

// More sections than the store keeps ids of, visited over and over in
// another order than they were made, with some deleted and renamed on the
// way: every read still finds its own section.
TEST_F(SqliteStore, FindsEverySectionOfMoreThanItKeepsIdsOf) {
  constexpr int kEvents = 6000;
  auto event = [](int i) { return "Schedule\tEvent " + std::to_string(i) + "\tTrigger"; };
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(kProfileOk, store_->PutString(event(i), "Rule", std::to_string(i), ctx_));
  }
  // The first ones again in the same batch, long out of the cache by now.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kProfileOk, store_->PutString(event(i), "Again", "yes", ctx_));
  }
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("yes", Read(event(2), "Again"));
  for (int round = 0; round < 2; ++round) {
    for (int i = round; i < kEvents; i += 7) {
      ASSERT_EQ(std::to_string(i), Read(event(i), "Rule")) << i;
    }
  }
  ASSERT_EQ(kProfileOk, store_->DeleteSection("Schedule\tEvent 7", ctx_));
  ASSERT_EQ(kProfileOk, store_->RenameSection("Schedule\tEvent 14", "Schedule\tEvent 7", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString(event(21), "Rule", "changed", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("14", Read(event(7), "Rule"));
  EXPECT_EQ("<status " + std::to_string(kProfileNotFound) + ">", Read(event(14), "Rule"));
  EXPECT_EQ("changed", Read(event(21), "Rule"));
  for (int i = 0; i < kEvents; i += 13) {
    if (i == 7 || i == 14 || i == 21) continue;
    ASSERT_EQ(std::to_string(i), Read(event(i), "Rule")) << i;
  }
  EXPECT_EQ(std::to_string(kEvents + 3 - 1), Query(path_, "SELECT count(*) FROM keys"));
  EXPECT_EQ(std::to_string(1 + 1 + 2 * (kEvents - 1)),
            Query(path_, "SELECT count(*) FROM sections"));
}

// The reads of a whole section and of all children of one give what reading
// each key on its own and listing the children give: over random sections
// (keys of mixed letter case written again, deleted, children with no keys
// of their own), committed and inside an open batch.
TEST_F(SqliteStore, KeysReadAtOnceAreWhatEachReadOnItsOwnGives) {
  std::mt19937 random(20270103);
  Names const pool = {"State", "Started", "ended", "Exit Status", "OUTPUT", "x", "Zed", "a b"};
  auto child = [](int i) { return "Top\tChild " + std::to_string(i); };
  auto plainKeys = [&](QString const& section) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::string const& name : pool) {
      QString value;
      if (store_->GetString(section, name, &value, ctx_) == kProfileOk) {
        keys.emplace_back(kjobs::FoldedName(name), value.Str());
      }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  auto given = [](std::vector<QSqliteKey> const& keys) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (QSqliteKey const& key : keys) pairs.emplace_back(key.folded, key.value);
    return pairs;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (int step = 0; step < 120; ++step) {
      int const i = static_cast<int>(random() % 12);
      std::string const& key = pool[random() % pool.size()];
      switch (random() % 6) {
        case 0:
          store_->DeleteKey(child(i), key, ctx_);
          break;
        case 1:
          ASSERT_EQ(kProfileOk, store_->PutString(child(i) + "\tBelow", "k", "v", ctx_));
          break;
        case 2:
          if (random() % 4 == 0) store_->DeleteSection(child(i), ctx_);
          break;
        default:
          ASSERT_EQ(kProfileOk, store_->PutString(child(i), key, std::to_string(random() % 1000),
                                                  ctx_));
      }
    }
    if (round % 2 == 1) {
      ASSERT_EQ(kProfileOk, store_->Flush());
    }  // else read inside the batch
    Names listed;
    QString name;
    unsigned long cursor = 0;
    for (unsigned long got = store_->GetFirstSection("Top", &name, &cursor, ctx_);
         got == kProfileOk; got = store_->GetNextSection(&name, &cursor, ctx_)) {
      listed.push_back(name.Str());
    }
    std::vector<QSqliteChild> children;
    ASSERT_EQ(kProfileOk, store_->ChildrenKeys("Top", {}, &children, ctx_));
    std::vector<QSqliteChild> some;
    std::vector<std::string> const only = {"state", "exit status"};
    ASSERT_EQ(kProfileOk, store_->ChildrenKeys("Top", only, &some, ctx_));
    ASSERT_EQ(children.size(), listed.size());
    ASSERT_EQ(some.size(), listed.size());
    for (std::size_t c = 0; c < listed.size(); ++c) {
      SCOPED_TRACE(listed[c]);
      EXPECT_EQ(children[c].name, listed[c]);
      std::string const section = "Top\t" + listed[c];
      auto const expected = plainKeys(section);
      EXPECT_EQ(given(children[c].keys), expected);
      auto wanted = expected;
      wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                  [&](auto const& key) {
                                    return std::find(only.begin(), only.end(), key.first) ==
                                           only.end();
                                  }),
                   wanted.end());
      EXPECT_EQ(given(some[c].keys), wanted);
      std::vector<QSqliteKey> keys;
      ASSERT_EQ(kProfileOk, store_->SectionKeys(section, &keys, ctx_));
      EXPECT_EQ(given(keys), expected);
    }
  }
  std::vector<QSqliteKey> keys = {{"stale", "x"}};
  EXPECT_EQ(kProfileNotFound, store_->SectionKeys("Top\tNone", &keys, ctx_));
  EXPECT_EQ(1u, keys.size());  // untouched on failure
  std::vector<QSqliteChild> none;
  EXPECT_EQ(kProfileOk, store_->ChildrenKeys("Nothing", {}, &none, ctx_));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(kProfileBadArgument, store_->SectionKeys("", &keys, ctx_));
  EXPECT_EQ(kProfileBadArgument, store_->ChildrenKeys("Top", {}, &none, 999));
}

// ---- Opening -----------------------------------------------------------------

TEST(SqliteOpen, RefusesWhatIsNotAWritableProfileAndLeavesItAlone) {
  ScratchDir dir;
  std::string const notDb = dir.File("notes.txt");
  std::ofstream(notDb) << "These are not the tables you are looking for.\n";
  std::string const foreign = dir.File("foreign.db");
  EXPECT_EQ("<no row>", Query(foreign, "CREATE TABLE things(x)"));
  std::string const newer = dir.File("newer.db");
  {
    auto store = OpenStore(newer);
    ASSERT_NE(nullptr, store);
  }
  EXPECT_EQ("<no row>", Query(newer, "PRAGMA user_version = 3"));
  std::string const newerBytes = FileBytes(newer);

  struct Case {
    char const* label;
    std::string path;
    char const* says;
  };
  Case const cases[] = {
      {"a text file", notDb, "not a profile (not a database)"},
      {"another program's database", foreign, "not a kjobs profile"},
      {"a newer layout", newer, "newer kjobs (layout 3, this one reads up to 2)"},
      {"a missing directory", dir.File("missing/profile.db"), "cannot open or create"},
      {"a directory", dir.path(), "is a directory"},
      {"no name", "", "no profile file named"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    std::string const bytes = FileBytes(c.path);
    std::string error;
    EXPECT_EQ(nullptr, QSqliteProfile::Open(c.path, QSqliteOptions(), &error));
    EXPECT_NE(std::string::npos, error.find(c.says)) << error;
    EXPECT_TRUE(bytes == FileBytes(c.path)) << "the file changed";
    if (c.path == newer) continue;  // its own files stay as they were
    for (char const* beside : {"-lock", "-wal", "-shm", "-journal"}) {
      EXPECT_EQ("<missing>", FileBytes(c.path + beside)) << beside;
    }
  }
  EXPECT_TRUE(newerBytes == FileBytes(newer)) << "the newer profile changed";
  EXPECT_EQ("<missing>", FileBytes(dir.File("missing")));
}

TEST(SqliteOpen, RefusesFilesItMayNotReadOrWrite) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0777);
  std::string const readOnly = dir.File("read-only.db");
  std::string const unreadable = dir.File("unreadable.db");
  for (std::string const& path : {readOnly, unreadable}) {
    auto store = OpenStore(path);
    ASSERT_NE(nullptr, store);
    unsigned long ctx = 0;
    store->GetContext(&ctx);
    ASSERT_EQ(kProfileOk, store->PutString("S", "k", "v", ctx));
  }
  chmod(readOnly.c_str(), 0444);
  chmod(unreadable.c_str(), 0);
  struct Case {
    char const* label;
    std::string path;
    char const* says;
  };
  Case const cases[] = {
      {"a read-only file", readOnly, "read-only"},
      {"an unreadable file", unreadable, "cannot open or create"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    std::string const bytes = FileBytes(c.path);
    std::string const error = AsUnprivileged([&] {
      std::string text;
      auto store = QSqliteProfile::Open(c.path, QSqliteOptions(), &text);
      return store == nullptr ? text : "<opened>";
    });
    EXPECT_NE(std::string::npos, error.find(c.says)) << error;
    EXPECT_TRUE(bytes == FileBytes(c.path)) << "the file changed";
    EXPECT_EQ("<missing>", FileBytes(c.path + "-lock"));
  }
}

// A profile this user may not write: read for reading, every write and lock
// refused, and a writer's open refused with its own status. Once with the
// file read-only, once with its folder not writable (so that SQLite cannot
// make its -shm file beside it).
TEST(SqliteOpen, AProfileItMayNotWriteOpensForReading) {
  struct Case {
    char const* label;
    mode_t file;
    mode_t folder;
  };
  Case const cases[] = {{"a read-only file", 0444, 0777}, {"a folder it may not write", 0644, 0555}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::string const path = dir.File("profile.db");
    {
      auto store = OpenStore(path);
      ASSERT_NE(nullptr, store);
      unsigned long ctx = 0;
      store->GetContext(&ctx);
      ASSERT_EQ(kProfileOk, store->PutString("S", "k", "v", ctx));
    }
    chmod(path.c_str(), c.file);
    chmod(dir.path().c_str(), c.folder);
    std::string const bytes = FileBytes(path);
    std::string const seen = AsUnprivileged([&] {
      QSqliteOptions options;
      options.readOnly = 1;
      std::string error;
      auto store = QSqliteProfile::Open(path, options, &error);
      if (store == nullptr) return "<not opened: " + error + ">";
      unsigned long ctx = 0;
      store->GetContext(&ctx);
      QString value;
      unsigned long const read = store->GetString("S", "k", &value, ctx);
      unsigned long const lock = store->LockSection("S", ctx);
      unsigned long write = store->PutString("S", "k", "w", ctx);
      if (write == kProfileOk) write = store->Flush();
      unsigned long status = 0;
      auto writer = QSqliteProfile::Open(path, QSqliteOptions(), &error, &status);
      return std::to_string(read) + " " + value.Str() + " lock " + std::to_string(lock) +
             " write " + std::to_string(write) + " writer " +
             (writer == nullptr ? std::to_string(status) : std::string("opened"));
    });
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ("0 v lock 13 write 13 writer 13", seen);
    EXPECT_TRUE(bytes == FileBytes(path)) << "the file changed";
    EXPECT_EQ("<missing>", FileBytes(path + "-lock"));
  }
}

// A profile kjobs makes holds password digests: its owner's alone, with
// the files beside it. A file that exists keeps its mode.
TEST(SqliteOpen, ANewProfileIsItsOwnersAlone) {
  ScratchDir dir;
  mode_t const before = umask(022);
  std::string const path = dir.File("new.db");
  std::string const existing = dir.File("existing.db");
  { std::ofstream{existing}; }
  chmod(existing.c_str(), 0640);
  std::vector<std::unique_ptr<QSqliteProfile>> stores;
  for (std::string const& p : {path, existing}) {
    stores.push_back(OpenStore(p));
    ASSERT_NE(nullptr, stores.back());
    unsigned long ctx = 0;
    stores.back()->GetContext(&ctx);
    ASSERT_EQ(kProfileOk, stores.back()->LockSection("S", ctx));
    ASSERT_EQ(kProfileOk, stores.back()->PutString("S", "k", "v", ctx));
  }
  umask(before);
  auto mode = [](std::string const& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 01;
  };
  for (char const* beside : {"", "-wal", "-shm"}) {
    EXPECT_EQ(0600u, mode(path + beside)) << beside;
  }
  EXPECT_EQ(0640u, mode(existing));
}

// A kjobs profile with a table gone is refused before anything is done to
// it: not even switched to write-ahead logging.
TEST(SqliteOpen, DamagedTablesAreRefusedBeforeAnythingChanges) {
  ScratchDir dir;
  std::string const path = dir.File("damaged.db");
  ASSERT_NE(nullptr, OpenStore(path));
  EXPECT_EQ("delete", Query(path, "PRAGMA journal_mode = DELETE"));
  EXPECT_EQ("<no row>", Query(path, "DROP TABLE list_values"));
  std::string const bytes = FileBytes(path);
  std::string error;
  unsigned long status = 0;
  EXPECT_EQ(nullptr, QSqliteProfile::Open(path, QSqliteOptions(), &error, &status));
  EXPECT_NE(std::string::npos, error.find("tables are damaged")) << error;
  EXPECT_EQ(kProfileCorrupt, status);
  EXPECT_TRUE(bytes == FileBytes(path)) << "the file changed";
  EXPECT_EQ("delete", Query(path, "PRAGMA journal_mode"));
}

TEST(SqliteOpen, AnEmptyFileBecomesAProfile) {
  ScratchDir dir;
  std::string const path = dir.File("empty.db");
  std::ofstream{path};
  auto store = OpenStore(path);
  ASSERT_NE(nullptr, store);
  unsigned long ctx = 0;
  store->GetContext(&ctx);
  EXPECT_EQ(kProfileOk, store->PutString("S", "k", "v", ctx));
  EXPECT_EQ(kProfileOk, store->Flush());
}

// ---- A full disk -------------------------------------------------------------

TEST_F(SqliteStore, AFullDiskRollsTheWholeBatchBack) {
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tKept", "Operation", "Backup", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  QSqliteOptions small;
  small.maxPageCount = 8;
  Reopen(small);

  std::string const chunk(3000, 'z');
  unsigned long status = kProfileOk;
  int written = 0;
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tKept", "Operation", "Restore", ctx_));
  while (status == kProfileOk && written < 100) {
    status = store_->PutString("Session\tBig", "k" + std::to_string(written), chunk, ctx_);
    if (status == kProfileOk) ++written;
  }
  EXPECT_EQ(kProfileFull, status);
  EXPECT_GT(written, 0);
  // The batch is lost: later writes are refused until Flush ends it.
  EXPECT_EQ(kProfileRolledBack, store_->PutString("Session\tOther", "k", "v", ctx_));
  EXPECT_EQ("<status 1>", Read("Session\tBig", "k0"));
  EXPECT_EQ("Backup", Read("Session\tKept", "Operation"));
  EXPECT_EQ(kProfileRolledBack, store_->Flush());

  // The next batch starts afresh.
  EXPECT_EQ(kProfileOk, store_->PutString("Session\tKept", "Rotation Set", "Default", ctx_));
  EXPECT_EQ(kProfileOk, store_->Flush());
  Reopen();
  EXPECT_EQ("Backup", Read("Session\tKept", "Operation"));
  EXPECT_EQ("Default", Read("Session\tKept", "Rotation Set"));
  EXPECT_EQ("<status 1>", Read("Session\tOther", "k"));
  int exists = 1;
  EXPECT_EQ(kProfileOk, store_->SectionExists("Session\tBig", &exists, ctx_));
  EXPECT_EQ(0, exists);
  EXPECT_EQ("ok", Query(path_, "PRAGMA integrity_check"));
}

// ---- Other connections on the same file ---------------------------------------

// Each store object is a connection of its own, as another process would be:
// cached section ids must follow what the other connection commits.
TEST_F(SqliteStore, FollowsWhatAnotherConnectionCommits) {
  auto other = OpenStore(path_);
  ASSERT_NE(nullptr, other);
  unsigned long octx = 0;
  other->GetContext(&octx);

  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "first", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("first", Read(*other, octx, "Session\tA", "k"));

  // The other connection deletes and makes the section again (a new row).
  ASSERT_EQ(kProfileOk, other->DeleteSection("Session\tA", octx));
  ASSERT_EQ(kProfileOk, other->PutString("Session\tA", "k", "second", octx));
  ASSERT_EQ(kProfileOk, other->Flush());
  EXPECT_EQ("second", Read("Session\tA", "k"));

  // A write through the first connection lands in the new row.
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "j", "third", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("third", Read(*other, octx, "Session\tA", "j"));
  EXPECT_EQ("second", Read(*other, octx, "Session\tA", "k"));

  // Renamed elsewhere: the old name is gone for both.
  ASSERT_EQ(kProfileOk, other->RenameSection("Session\tA", "Session\tB", octx));
  ASSERT_EQ(kProfileOk, other->Flush());
  EXPECT_EQ("<status 1>", Read("Session\tA", "j"));
  EXPECT_EQ("third", Read("Session\tB", "j"));
}

// A read unit (SectionExists, then reads within the section) sees one commit
// even when another connection commits in between; the next unit sees it.
TEST_F(SqliteStore, AReadUnitSeesOneCommit) {
  auto other = OpenStore(path_);
  ASSERT_NE(nullptr, other);
  unsigned long octx = 0;
  other->GetContext(&octx);
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "Device", "old", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "Operation", "old", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());

  int exists = 0;
  ASSERT_EQ(kProfileOk, other->SectionExists("Session\tA", &exists, octx));
  EXPECT_EQ("old", Read(*other, octx, "Session\tA", "Device"));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "Device", "new", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "Operation", "new", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("old", Read(*other, octx, "Session\tA", "Operation"));
  // A read outside the unit ends it.
  EXPECT_EQ("<status 1>", Read(*other, octx, "Elsewhere", "k"));
  EXPECT_EQ("new", Read(*other, octx, "Session\tA", "Operation"));

  // A listing is a unit until its end.
  QString name;
  unsigned long cursor = 0;
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tB", "Operation", "b", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  ASSERT_EQ(kProfileOk, other->GetFirstSection("Session", &name, &cursor, octx));
  EXPECT_EQ("A", name.Str());
  ASSERT_EQ(kProfileOk, store_->DeleteSection("Session\tB", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tC", "Operation", "c", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ("b", Read(*other, octx, "Session\tB", "Operation"));
  ASSERT_EQ(kProfileOk, other->GetNextSection(&name, &cursor, octx));
  EXPECT_EQ("B", name.Str());
  EXPECT_EQ(kProfileEndOfList, other->GetNextSection(&name, &cursor, octx));
  EXPECT_EQ("<status 1>", Read(*other, octx, "Session\tB", "Operation"));
  EXPECT_EQ("c", Read(*other, octx, "Session\tC", "Operation"));
}

// ---- Locks of the contexts of one store ----------------------------------------

// A lock released before its writes are committed stays closed to other
// connections until Flush, but passes at once to another context of the
// same store, which already sees those writes.
TEST_F(SqliteStore, AReleasedLockWaitsForTheCommitOfItsWrites) {
  auto other = OpenStore(path_);
  ASSERT_NE(nullptr, other);
  unsigned long octx = 0, second = 0;
  other->GetContext(&octx);
  store_->GetContext(&second);
  QProfileTime stamp;

  ASSERT_EQ(kProfileOk, store_->LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "v", ctx_));
  ASSERT_EQ(kProfileOk, store_->UnlockSection("Session\tA", &stamp, ctx_));
  EXPECT_EQ(kProfileNotLocked, store_->UnlockSection("Session\tA", &stamp, ctx_));
  EXPECT_EQ(kProfileLocked, other->LockSection("Session\tA", octx));
  ASSERT_EQ(kProfileOk, store_->Flush());
  ASSERT_EQ(kProfileOk, other->LockSection("Session\tA", octx));
  EXPECT_EQ("v", Read(*other, octx, "Session\tA", "k"));
  ASSERT_EQ(kProfileOk, other->UnlockSection("Session\tA", &stamp, octx));

  ASSERT_EQ(kProfileOk, store_->LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "w", ctx_));
  ASSERT_EQ(kProfileOk, store_->UnlockSection("Session\tA", &stamp, ctx_));
  EXPECT_EQ(kProfileOk, store_->LockSection("Session\tA", second));
  EXPECT_EQ(kProfileLocked, store_->LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ(kProfileLocked, other->LockSection("Session\tA", octx));
  ASSERT_EQ(kProfileOk, store_->UnlockSection("Session\tA", &stamp, second));
  EXPECT_EQ(kProfileOk, other->LockSection("Session\tA", octx));
}

// A lock released with writes pending passes to another context of the
// store without the byte ever coming free: another store cannot take the
// section in between and later save over the writes.
TEST_F(SqliteStore, AReleasedLockChangesContextsWithoutComingFree) {
  auto other = OpenStore(path_);
  ASSERT_NE(nullptr, other);
  unsigned long octx = 0, second = 0;
  other->GetContext(&octx);
  store_->GetContext(&second);
  QProfileTime stamp;
  LockByteWatch watch(path_, SectionLockOffset(kjobs::FoldedName("Session\tA")));

  ASSERT_EQ(kProfileOk, store_->LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "mine", ctx_));
  ASSERT_EQ(kProfileOk, store_->UnlockSection("Session\tA", &stamp, ctx_));
  ASSERT_EQ(kProfileOk, store_->LockSection("Session\tA", second));
  EXPECT_FALSE(watch.SeenFree());
  EXPECT_EQ(kProfileLocked, other->LockSection("Session\tA", octx));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "second", second));
  ASSERT_EQ(kProfileOk, store_->Flush());
  EXPECT_EQ(kProfileLocked, other->LockSection("Session\tA", octx));
  EXPECT_FALSE(watch.SeenFree());

  ASSERT_EQ(kProfileOk, store_->UnlockSection("Session\tA", &stamp, second));
  EXPECT_TRUE(watch.SeenFree());
  ASSERT_EQ(kProfileOk, other->LockSection("Session\tA", octx));
  EXPECT_EQ("second", Read(*other, octx, "Session\tA", "k"));
  EXPECT_EQ(kProfileLocked, store_->LockSection("Session\tA", ctx_));
}

// A writer stopped after its last check, just before its commit: whatever
// is removed beside the database meanwhile, another store is refused the
// section, and gets it only once the commit is in, seeing it. So the second
// writer's save starts from the first's and neither is lost.
TEST_F(SqliteStore, AWriterStoppedBeforeItsCommitKeepsTheSectionLocked) {
  auto other = OpenStore(path_);
  ASSERT_NE(nullptr, other);
  unsigned long octx = 0;
  other->GetContext(&octx);
  QProfileTime stamp;
  ASSERT_EQ(kProfileOk, store_->LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "first", ctx_));

  std::vector<unsigned long> refused;
  kjobs::detail::SetCommitProbeForTesting([&] {
    for (char const* beside : {"-lock", "-journal", ".lock"}) unlink((path_ + beside).c_str());
    refused.push_back(other->LockSection("Session\tA", octx));
    // A lock file as an older kjobs would make it changes nothing either.
    std::ofstream(path_ + "-lock");
    refused.push_back(other->LockSection("Session\tA", octx));
  });
  unsigned long const committed = store_->Flush();
  kjobs::detail::SetCommitProbeForTesting(nullptr);
  ASSERT_EQ(kProfileOk, committed);
  EXPECT_EQ((std::vector<unsigned long>{kProfileLocked, kProfileLocked}), refused);
  EXPECT_EQ(kProfileLocked, other->LockSection("Session\tA", octx));

  ASSERT_EQ(kProfileOk, store_->UnlockSection("Session\tA", &stamp, ctx_));
  ASSERT_EQ(kProfileOk, other->LockSection("Session\tA", octx));
  EXPECT_EQ("first", Read(*other, octx, "Session\tA", "k"));
  ASSERT_EQ(kProfileOk, other->PutString("Session\tA", "k", "first, then second", octx));
  ASSERT_EQ(kProfileOk, other->Flush());
  ASSERT_EQ(kProfileOk, other->UnlockSection("Session\tA", &stamp, octx));
  EXPECT_EQ("first, then second", Read("Session\tA", "k"));
}

// The same from another process: a child that holds a section and stands
// before its commit keeps it from this process, and its save is there after.
TEST_F(SqliteStore, AnotherProcessStoppedBeforeItsCommitKeepsTheSectionLocked) {
  int ready[2], go[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(go));
  store_.reset();
  pid_t const child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    auto mine = OpenStore(path_);
    unsigned long ctx = 0;
    mine->GetContext(&ctx);
    char byte = 0;
    kjobs::detail::SetCommitProbeForTesting([&] {
      (void)!write(ready[1], "r", 1);
      (void)!read(go[0], &byte, 1);
    });
    bool const ok = mine->LockSection("Schedule", ctx) == kProfileOk &&
                    mine->PutString("Schedule", "k", "child", ctx) == kProfileOk &&
                    mine->Flush() == kProfileOk;
    _exit(ok ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  Reopen();
  unlink((path_ + "-lock").c_str());
  EXPECT_EQ(kProfileLocked, store_->LockSection("Schedule", ctx_));
  ASSERT_EQ(1, write(go[1], "g", 1));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kProfileOk, store_->LockSection("Schedule", ctx_));
  EXPECT_EQ("child", Read("Schedule", "k"));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// The database itself moved away under a store: its locks and its data went
// with it, so nothing is committed into it; a store of the file now at the
// path locks on its own.
TEST_F(SqliteStore, ADatabaseReplacedUnderAStoreTakesNoCommit) {
  ASSERT_EQ(kProfileOk, store_->LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store_->PutString("Session\tA", "k", "mine", ctx_));
  for (char const* beside : {"", "-wal", "-shm"}) {
    ASSERT_EQ(0, rename((path_ + beside).c_str(), (path_ + ".old" + beside).c_str()));
  }
  EXPECT_EQ(kProfileLockFileReplaced, store_->Flush());
  auto fresh = OpenStore(path_);
  ASSERT_NE(nullptr, fresh);
  unsigned long fctx = 0;
  fresh->GetContext(&fctx);
  EXPECT_EQ(kProfileOk, fresh->LockSection("Session\tA", fctx));
  EXPECT_EQ("<status " + std::to_string(kProfileNotFound) + ">",
            Read(*fresh, fctx, "Session\tA", "k"));
}

// A lock file beside the database, a link or not, is never followed nor
// made: the store does not use one.
TEST(SqliteOpen, IgnoresAnythingInTheOldLockFilesPlace) {
  ScratchDir dir;
  std::string const path = dir.File("p.db");
  std::filesystem::path const target = dir.File("elsewhere");
  { std::ofstream(target.string()) << "keep"; }
  for (std::string const& to : {target.string(), dir.File("missing")}) {
    SCOPED_TRACE(to);
    std::filesystem::remove(path + "-lock");
    std::filesystem::create_symlink(to, path + "-lock");
    auto store = OpenStore(path);
    ASSERT_NE(nullptr, store);
    unsigned long ctx = 0;
    store->GetContext(&ctx);
    EXPECT_EQ(kProfileOk, store->LockSection("Schedule", ctx));
    EXPECT_EQ(kProfileOk, store->PutString("Schedule", "k", "v", ctx));
    EXPECT_EQ(kProfileOk, store->Flush());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
  EXPECT_EQ("keep", FileBytes(target.string()));
}

namespace {

// A profile at path of the layout that kept its locks in "-lock", holding
// Session A's k = "v".
void MakeLockFileLayoutProfile(std::string const& path) {
  {
    auto store = OpenStore(path);
    ASSERT_NE(nullptr, store);
    unsigned long ctx = 0;
    store->GetContext(&ctx);
    ASSERT_EQ(kProfileOk, store->PutString("Session\tA", "k", "v", ctx));
  }
  EXPECT_EQ("<no row>", Query(path, "PRAGMA user_version = 1"));
}

}  // namespace

// A profile of the layout that kept its locks in "-lock": opened for
// writing while nobody locks in that file, it takes today's layout, whose
// version older builds refuse, and the old file goes. While an older kjobs
// holds a lock there it is refused as busy and left as it was; a reader
// opens it as it is.
TEST(SqliteOpen, AProfileOfTheLockFileLayoutIsRaisedOnceNobodyLocksInIt) {
  ScratchDir dir;
  std::string const path = dir.File("p.db");
  ASSERT_NO_FATAL_FAILURE(MakeLockFileLayoutProfile(path));
  int const older = open((path + "-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_LE(0, older);
  struct flock byte = {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 77;
  byte.l_len = 1;
  ASSERT_EQ(0, fcntl(older, F_OFD_SETLK, &byte));

  std::string error;
  unsigned long status = 0;
  EXPECT_EQ(nullptr, QSqliteProfile::Open(path, QSqliteOptions(), &error, &status));
  EXPECT_EQ(kProfileBusy, status);
  EXPECT_NE(std::string::npos, error.find("an older kjobs holds locks")) << error;
  EXPECT_EQ("1", Query(path, "PRAGMA user_version"));
  QSqliteOptions reading;
  reading.readOnly = 1;
  EXPECT_NE(nullptr, QSqliteProfile::Open(path, reading, &error)) << error;
  EXPECT_EQ("1", Query(path, "PRAGMA user_version"));

  byte.l_type = F_UNLCK;
  ASSERT_EQ(0, fcntl(older, F_OFD_SETLK, &byte));
  auto store = OpenStore(path);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ("2", Query(path, "PRAGMA user_version"));
  EXPECT_FALSE(std::filesystem::exists(path + "-lock"));
  unsigned long ctx = 0;
  store->GetContext(&ctx);
  QString value;
  EXPECT_EQ(kProfileOk, store->GetString("Session\tA", "k", &value, ctx));
  EXPECT_EQ("v", value.Str());
  close(older);
}

// An older kjobs that opened a profile of the lock-file layout before this
// build came locks in the old file until it exits, though it holds no lock
// at the moment: the layout is raised only once no other connection has the
// database open, from another process (the older kjobs) or from this one.
// Until then a writer is refused as busy and the profile stays as it was.
TEST(SqliteOpen, AProfileOfTheLockFileLayoutIsRaisedOnlyWhenNobodyElseHasItOpen) {
  ScratchDir dir;
  std::string const path = dir.File("p.db");
  ASSERT_NO_FATAL_FAILURE(MakeLockFileLayoutProfile(path));
  QSqliteOptions quick;
  quick.busyTimeoutMs = 200;
  enum class Who { kAnotherProcess, kThisProcess };
  for (Who who : {Who::kAnotherProcess, Who::kThisProcess}) {
    SCOPED_TRACE(who == Who::kAnotherProcess ? "another process" : "this process");
    // An idle connection that has read the profile, as an older kjobs's.
    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    sqlite3* mine = nullptr;
    pid_t child = -1;
    if (who == Who::kAnotherProcess) {
      child = fork();
      ASSERT_LE(0, child);
      if (child == 0) {
        sqlite3* older = nullptr;
        bool const ok = sqlite3_open_v2(path.c_str(), &older, SQLITE_OPEN_READWRITE, nullptr) ==
                            SQLITE_OK &&
                        sqlite3_exec(older, "SELECT count(*) FROM sqlite_schema", nullptr,
                                     nullptr, nullptr) == SQLITE_OK;
        (void)!write(ready[1], ok ? "r" : "x", 1);
        char byte = 0;
        (void)!read(go[0], &byte, 1);
        sqlite3_close(older);
        _exit(0);
      }
      char byte = 0;
      ASSERT_EQ(1, read(ready[0], &byte, 1));
      ASSERT_EQ('r', byte);
    } else {
      ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &mine, SQLITE_OPEN_READWRITE, nullptr));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(mine, "SELECT count(*) FROM sqlite_schema", nullptr,
                                        nullptr, nullptr));
    }
    std::string error;
    unsigned long status = 0;
    EXPECT_EQ(nullptr, QSqliteProfile::Open(path, quick, &error, &status));
    EXPECT_EQ(kProfileBusy, status);
    EXPECT_NE(std::string::npos, error.find("another program has it open")) << error;
    if (child > 0) {
      ASSERT_EQ(1, write(go[1], "g", 1));
      int ended = 0;
      ASSERT_EQ(child, waitpid(child, &ended, 0));
    }
    // Still readable and writable by the other connection, as it was.
    EXPECT_EQ("1", Query(path, "PRAGMA user_version"));
    sqlite3_close(mine);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  }
  auto store = OpenStore(path);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ("2", Query(path, "PRAGMA user_version"));
  // The store shares the file again once raised.
  auto second = OpenStore(path);
  ASSERT_NE(nullptr, second);
  unsigned long ctx = 0;
  second->GetContext(&ctx);
  QString value;
  EXPECT_EQ(kProfileOk, second->GetString("Session\tA", "k", &value, ctx));
  EXPECT_EQ("v", value.Str());
}

// A profile opened by a relative name locks the same file after the host
// changes its working directory.
TEST_F(SqliteStore, LocksFollowTheFileNotTheWorkingDirectory) {
  std::string const before = std::filesystem::current_path().string();
  ScratchDir elsewhere;
  std::filesystem::current_path(dir_.path());
  auto relative = OpenStore("profile.db");
  std::filesystem::current_path(elsewhere.path());
  ASSERT_NE(nullptr, relative);
  unsigned long first = 0, second = 0;
  relative->GetContext(&first);
  relative->GetContext(&second);
  EXPECT_EQ(kProfileOk, relative->LockSection("Schedule", first));
  EXPECT_EQ(kProfileLocked, relative->LockSection("Schedule", second));
  EXPECT_EQ(kProfileLocked, store_->LockSection("Schedule", ctx_));
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("profile.db-lock")));
}

// Many contexts come and go (the schedule editor asks for one at every load
// and save); a context that holds no lock keeps no file open.
TEST_F(SqliteStore, ContextsWithoutLocksHoldNoFiles) {
  auto const openFiles = [] {
    int count = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++count;
    }
    return count;
  };
  int const before = openFiles();
  QProfileTime stamp;
  for (int i = 0; i < 2000; ++i) {
    unsigned long ctx = 0;
    ASSERT_EQ(kProfileOk, store_->GetContext(&ctx));
    ASSERT_EQ(kProfileOk, store_->LockSection("Schedule", ctx));
    ASSERT_EQ(kProfileOk, store_->PutString("Schedule\t1", "Active", "1", ctx));
    ASSERT_EQ(kProfileOk, store_->UnlockSection("Schedule", &stamp, ctx));
    ASSERT_EQ(kProfileOk, store_->Flush());
  }
  EXPECT_EQ(before, openFiles());
}

// ---- Threads ---------------------------------------------------------------------

TEST_F(SqliteStore, ThreadsShareOneStore) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  ASSERT_EQ(kProfileOk, store_->PutLong("Counter", "n", 0, 10, ctx_));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      unsigned long ctx = 0;
      store_->GetContext(&ctx);
      QString const own = "Thread\t" + std::to_string(t);
      QProfileTime stamp;
      for (int i = 0; i < kRounds; ++i) {
        store_->PutLong(own, "i", i, 10, ctx);
        while (store_->LockSection("Counter", ctx) != kProfileOk) std::this_thread::yield();
        long n = -1;
        store_->GetLong("Counter", "n", &n, 10, ctx);
        store_->PutLong("Counter", "n", n + 1, 10, ctx);
        store_->Flush();
        store_->UnlockSection("Counter", &stamp, ctx);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  long n = 0;
  EXPECT_EQ(kProfileOk, store_->GetLong("Counter", "n", &n, 10, ctx_));
  EXPECT_EQ(kThreads * kRounds, n);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(std::to_string(kRounds - 1), Read("Thread\t" + std::to_string(t), "i"));
  }
}
