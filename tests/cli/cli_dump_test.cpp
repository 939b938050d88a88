// kjobs dump in-process: the one-pass read of a SQLite file prints exactly
// what asking each section for every known key prints (the way of every
// other store), as text and as JSON, secrets hidden, unknown keys left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "cli/commands.h"
#include "app/session_bundle.h"
#include "options/option_keys.h"
#include "schedule/stored_event.h"
#include "stores/forwarding_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace kjobs {
namespace {

class CliDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KJOBS_KEY_FILE", dir_.File("secret.key").c_str(), 1);
    store_ = OpenStore(path_);
    ASSERT_NE(store_, nullptr);
    SessionBundle bundle(store_.get());
    bundle.session.ChangeName("Weekly");
    bundle.tree.Add("Weekly", "/srv/data");
    bundle.tree.Add("Weekly", "/srv/mail");
    ASSERT_EQ(bundle.session.Save(1), 1);
    StoredEvent event;
    event.info.description = "Nightly";
    event.info.SetBackupTypeOverride(2);
    QEventTrigger trigger;
    trigger.Set("DAILY 10:00");
    event.triggers.push_back(trigger);
    QSessionRelationship relationship;
    relationship.Set("Weekly");
    event.relationships.push_back(relationship);
    ASSERT_EQ(AddStoredEvent(store_.get(), &event), kProfileOk);
    unsigned long context = 0;
    store_->GetContext(&context);
    // A secret, a key no table names, and a section with nothing of kjobs'
    // to show.
    for (StoredKey const& key : SmeOptions0001Keys()) {
      if (key.secret && secret_.empty()) secret_ = key.name;
    }
    ASSERT_EQ(store_->PutString("Session\tWeekly\tSecrets", secret_.c_str(), "digest", context),
              kProfileOk);
    ASSERT_EQ(store_->PutString("Session\tWeekly", "Not Known", "x", context), kProfileOk);
    ASSERT_EQ(store_->PutString("Elsewhere\tDeep", "Other", "y", context), kProfileOk);
    // Sections made last below sections made first: walked out of the order
    // in which they were made.
    ASSERT_EQ(store_->PutString("Session\tWeekly\tLate", "Description", "late\there", context),
              kProfileOk);
    ASSERT_EQ(store_->PutFirstListValue("Session\tWeekly\tLate\tList", "v1", context), kProfileOk);
    ASSERT_EQ(store_->PutNextListValue("Session\tWeekly\tLate\tList", "v2", context), kProfileOk);
    ASSERT_EQ(store_->PutString("Schedule\t1", "Description", "changed", context), kProfileOk);
    ASSERT_EQ(store_->Flush(), kProfileOk);
  }

  void TearDown() override { unsetenv("KJOBS_KEY_FILE"); }

  // kjobs dump args...: on the file, or (byStore) on the opened store.
  std::string Dump(bool byStore, std::vector<std::string> args) { return Dump(path_, byStore, args); }

  std::string Dump(std::string const& path, bool byStore, std::vector<std::string> args) {
    CLI::App app;
    app.require_subcommand(1);
    std::ostringstream out;
    std::ostringstream err;
    Invocation invocation;
    invocation.out = &out;
    invocation.err = &err;
    invocation.profile = path;
    std::unique_ptr<QSqliteProfile> store = byStore ? OpenStore(path) : nullptr;
    if (byStore) {
      invocation.store = [&store] { return std::make_unique<ForwardingProfile>(store.get()); };
    }
    setup_dump(app, &invocation);
    args.insert(args.begin(), "dump");
    std::reverse(args.begin(), args.end());  // CLI11 takes the words last first
    app.parse(args);
    Outcome const outcome = invocation.run(invocation);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    return out.str();
  }

  ScratchDir dir_;
  std::string const path_ = dir_.File("profile.db");
  std::string secret_;
  std::unique_ptr<QSqliteProfile> store_;
};

TEST_F(CliDumpTest, OnePassPrintsWhatAskingEveryKeyPrints) {
  std::string const text = Dump(false, {});
  EXPECT_EQ(text, Dump(true, {}));
  EXPECT_EQ(Dump(false, {"--json"}), Dump(true, {"--json"}));
  for (char const* piece :
       {"[Session / Weekly / Selection Set]\n[1] /srv/data\n[2] /srv/mail\n",
        "[Schedule / 1]\nBackup Type = 2\nActive = 1\nDescription = changed\n",
        "[Session / Weekly / Late]\nDescription = late\\there\n\n[Session / Weekly / Late / List]\n"
        "[1] v1\n[2] v2\n",
        "[Schedule / 1 / When]\n[1] DAILY 10:00\n"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  EXPECT_NE(text.find("[Session / Weekly / Secrets]\n" + secret_ + " = (hidden)\n"),
            std::string::npos)
      << text;
  for (char const* absent : {"Not Known", "Elsewhere", "digest"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST_F(CliDumpTest, AnEmptyProfileIsAnEmptyList) {
  std::string const empty = dir_.File("empty.db");
  ASSERT_NE(OpenStore(empty), nullptr);
  for (bool byStore : {false, true}) {
    EXPECT_EQ(Dump(empty, byStore, {}), "");
    EXPECT_EQ(Dump(empty, byStore, {"--json"}), "[]\n");
  }
}

}  // namespace
}  // namespace kjobs
