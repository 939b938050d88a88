// A session's engine settings in the store, the result document, and the
// launch of an engine: what it starts, what it hands over, and why it
// refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/engine_launch.h"
#include "engines/engine_result.h"
#include "engines/engine_settings.h"
#include "stores/memory_profile.h"

namespace {

using kjobs::EngineJob;
using kjobs::EngineLaunch;
using kjobs::EngineResult;
using kjobs::EngineSettings;

// A key file of its own in a scratch folder.
class EngineSettingsTest : public ::testing::Test {
 protected:
  // Builds a private folder per test. With KJOBS_TEST_TMPDIR unset the pattern is
  // /tmp/engines-XXXXXX. The parent is made first because mkdtemp creates only the last part of
  // the path.
  void SetUp() override {
    char const* base = std::getenv("KJOBS_TEST_TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/engines-XXXXXX";
    std::system(("mkdir -p " + pattern.substr(0, pattern.rfind('/'))).c_str());
    // mkdtemp overwrites the six X's in place, so pattern must be writable, and afterwards it
    // holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Only the name is set; no key file is written here. It has to be in place before Full() seals
    // its secret.
    ASSERT_EQ(setenv("KJOBS_KEY_FILE", (folder_ + "/secret.key").c_str(), 1), 0);
    profile_.GetContext(&context_);
  }
  // Unset so that a later test in this process does not inherit a key path inside a deleted
  // folder. GoogleTest calls this even when SetUp stopped at a failed assertion; folder_ is then
  // still empty.
  void TearDown() override {
    unsetenv("KJOBS_KEY_FILE");
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  // Settings that fill nearly every field, with one plain variable, one empty variable and one
  // sealed secret. keepWeekly is left alone, so the comparisons also cover a retention count at
  // its default.
  EngineSettings Full() {
    EngineSettings settings;
    settings.engine = "restic";
    settings.repository = "/srv/repo";
    settings.snapshot = "4f1c2a9e";
    settings.excludes = {"*.tmp", "cache/"};
    settings.keepDaily = 7;
    settings.keepMonthly = 12;
    settings.SetEnvironment("RESTIC_CACHE_DIR", "/var/cache/restic");
    settings.SetEnvironment("EMPTY", "");
    EXPECT_TRUE(settings.SetSecret("RESTIC_PASSWORD", "correct horse"));
    return settings;
  }

  // The status is checked with EXPECT because the ASSERT macros return without a value and so do
  // not compile in a function that returns one. A session with nothing stored must also load with
  // kProfileOk, which is how the tests below see empty settings.
  EngineSettings Loaded(std::string const& session) {
    EngineSettings settings;
    EXPECT_EQ(kjobs::LoadEngineSettings(&profile_, context_, session, &settings), kProfileOk);
    return settings;
  }

  std::string folder_;
  QMemoryProfile profile_;
  unsigned long context_ = 0;
};

// Field by field, so a failure names the field that differs. Secrets are compared in their sealed
// form: storing, copying and renaming must carry that text unchanged. A field added to
// EngineSettings goes unnoticed by the round-trip tests until it is compared here too.
void ExpectSame(EngineSettings const& a, EngineSettings const& b) {
  EXPECT_EQ(a.engine, b.engine);
  EXPECT_EQ(a.repository, b.repository);
  EXPECT_EQ(a.snapshot, b.snapshot);
  EXPECT_EQ(a.excludes, b.excludes);
  EXPECT_EQ(a.environment, b.environment);
  EXPECT_EQ(a.secrets, b.secrets);
  EXPECT_EQ(a.keepDaily, b.keepDaily);
  EXPECT_EQ(a.keepWeekly, b.keepWeekly);
  EXPECT_EQ(a.keepMonthly, b.keepMonthly);
}

TEST_F(EngineSettingsTest, StoredSettingsReadBackWithTheSecretSealed) {
  EngineSettings const settings = Full();
  ASSERT_EQ(settings.secrets.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(settings.secrets[0].second.rfind("PW1:", 0), 0u);
  EXPECT_EQ(settings.secrets[0].second.find("correct horse"), std::string::npos);
  ASSERT_EQ(kjobs::StoreEngineSettings(&profile_, context_, "Weekly", settings), kProfileOk);
  ExpectSame(Loaded("Weekly"), settings);
  ExpectSame(Loaded("weekly"), settings);  // session names ignore letter case

  // Stored again with less: nothing of the old is left.
  EngineSettings smaller;
  // Only the engine is set, so the comparison after loading fails if an exclude, variable, secret
  // or retention count of the fuller settings is still in the section.
  smaller.engine = "borg";
  ASSERT_EQ(kjobs::StoreEngineSettings(&profile_, context_, "Weekly", smaller), kProfileOk);
  ExpectSame(Loaded("Weekly"), smaller);
  // Empty settings leave no section behind.
  ASSERT_EQ(kjobs::StoreEngineSettings(&profile_, context_, "Weekly", EngineSettings()), kProfileOk);
  // Starts at 1 so that a call that leaves the variable untouched fails the check below.
  int exists = 1;
  profile_.SectionExists(kjobs::EngineSection("Weekly"), &exists, context_);
  EXPECT_EQ(exists, 0);
  EXPECT_TRUE(Loaded("Weekly").Empty());
}

TEST_F(EngineSettingsTest, CopyRenameAndDeleteCarryEverything) {
  EngineSettings const settings = Full();
  ASSERT_EQ(kjobs::StoreEngineSettings(&profile_, context_, "A", settings), kProfileOk);
  ASSERT_EQ(kjobs::CopyEngineSettings(&profile_, context_, "A", "B"), kProfileOk);
  ExpectSame(Loaded("B"), settings);
  ExpectSame(Loaded("A"), settings);
  // A rename replaces what a session removed without kjobs left.
  EngineSettings leftOver;
  // The target C already holds settings. After the rename its repository must be /srv/repo and no
  // longer /old, and B must be empty.
  leftOver.repository = "/old";
  ASSERT_EQ(kjobs::StoreEngineSettings(&profile_, context_, "C", leftOver), kProfileOk);
  ASSERT_EQ(kjobs::RenameEngineSettings(&profile_, context_, "B", "C"), kProfileOk);
  ExpectSame(Loaded("C"), settings);
  EXPECT_TRUE(Loaded("B").Empty());
  // A rename that only changes letter case keeps them.
  ASSERT_EQ(kjobs::RenameEngineSettings(&profile_, context_, "C", "c"), kProfileOk);
  ExpectSame(Loaded("c"), settings);
  ASSERT_EQ(kjobs::DeleteEngineSettings(&profile_, context_, "c"), kProfileOk);
  EXPECT_TRUE(Loaded("C").Empty());
  // Of a session that has none: nothing to do, no failure.
  EXPECT_EQ(kjobs::DeleteEngineSettings(&profile_, context_, "None"), kProfileOk);
  EXPECT_EQ(kjobs::CopyEngineSettings(&profile_, context_, "None", "D"), kProfileOk);
  EXPECT_TRUE(Loaded("D").Empty());
}

// Nothing is stored, but the fixture is still needed for its key file, because SetSecret seals the
// value at once. A name lives either among the variables or among the secrets, and the later call
// decides which.
TEST_F(EngineSettingsTest, AVariableAndASecretOfOneNameReplaceEachOther) {
  EngineSettings settings;
  settings.SetEnvironment("TOKEN", "plain");
  ASSERT_TRUE(settings.SetSecret("TOKEN", "hidden"));
  EXPECT_TRUE(settings.environment.empty());
  EXPECT_TRUE(settings.HasSecret("TOKEN"));
  settings.SetEnvironment("TOKEN", "plain again");
  EXPECT_FALSE(settings.HasSecret("TOKEN"));
  ASSERT_TRUE(settings.SetSecret("OTHER", "x"));
  ASSERT_TRUE(settings.SetSecret("OTHER", ""));  // an empty secret removes it
  EXPECT_FALSE(settings.HasSecret("OTHER"));
  // The result tells whether something was removed: true while TOKEN is still a variable, false
  // the second time.
  EXPECT_TRUE(settings.Unset("TOKEN"));
  EXPECT_FALSE(settings.Unset("TOKEN"));
  EXPECT_TRUE(settings.Empty());
}

TEST(EngineNames, WhatEngineAndVariableNamesAreTaken) {
  struct Case {
    char const* name;
    bool engine;
    // The two rules are independent. The empty text is accepted as an engine, meaning none is
    // named, but not as a variable. A bare rsync is refused as an engine while its absolute path
    // is accepted. KJOBS_SESSION is refused as a variable although its spelling is well formed.
    bool variable;
  };
  Case const cases[] = {
      {"restic", true, true},       {"borg", true, true},          {"", true, false},
      {"/usr/bin/rsync", true, false}, {"rsync", false, true},     {"./engine", false, false},
      {"RESTIC_PASSWORD", false, true}, {"_x1", false, true},      {"1X", false, false},
      {"A-B", false, false},        {"KJOBS_SESSION", false, false}, {"A=B", false, false},
  };
  for (Case const& one : cases) {
    std::string why;
    EXPECT_EQ(kjobs::ValidEngineName(one.name, &why), one.engine) << one.name;
    EXPECT_EQ(kjobs::ValidVariableName(one.name, &why), one.variable) << one.name;
    if (!one.variable) {
      EXPECT_FALSE(why.empty()) << one.name;
    }
  }
}

TEST(EngineResultDocument, ReadsWhatItIsGivenAndRefusesWrongTypes) {
  struct Case {
    char const* text;
    bool read;
    // -1 stands for a count the document did not give, whether the key is absent or null. A
    // written -1 is refused, so it cannot pass for that marker. Rows that are refused never reach
    // this comparison.
    long long filesTotal;
    char const* snapshot;
  };
  Case const cases[] = {
      {R"({"snapshot":"ab12","files_new":1,"files_total":5,"bytes_new":10,"bytes_total":99,"duration_ms":7})",
       true, 5, "ab12"},
      {R"({})", true, -1, ""},
      {R"({"files_total":null,"extra":[1,2]})", true, -1, ""},
      {R"({"files_total":-1})", false, -1, ""},
      {R"({"files_total":"5"})", false, -1, ""},
      {R"({"files_total":1.5})", false, -1, ""},
      {R"({"snapshot":5})", false, -1, ""},
      {R"([1,2])", false, -1, ""},
      {R"({"snapshot":)", false, -1, ""},
  };
  for (Case const& one : cases) {
    EngineResult result;
    std::string why;
    EXPECT_EQ(kjobs::ParseEngineResult(one.text, &result, &why), one.read) << one.text;
    if (!one.read) {
      EXPECT_FALSE(why.empty()) << one.text;
      continue;
    }
    EXPECT_EQ(result.filesTotal, one.filesTotal) << one.text;
    EXPECT_EQ(result.snapshot, one.snapshot) << one.text;
  }
}

TEST(EngineResultDocument, WrittenDocumentsAreJsonThatReadsBack) {
  EngineResult result;
  result.snapshot = "archive\twith \"quotes\"";
  // Zero is a known count and must be written, while the untouched filesTotal must be left out of
  // the document.
  result.filesNew = 0;
  result.bytesTotal = 1LL << 40;
  // The byte 0xff is never valid UTF-8, and the JSON library's strict writer would throw on it, so
  // the document has to be made from repaired text.
  result.error = std::string("bad byte \xff and a line\nbreak");
  std::string const document = kjobs::EngineResultDocument(result);
  nlohmann::json const parsed = nlohmann::json::parse(document);  // throws when not JSON
  EXPECT_EQ(parsed["files_new"], 0);
  EXPECT_FALSE(parsed.contains("files_total"));
  EngineResult back;
  ASSERT_TRUE(kjobs::ParseEngineResult(document, &back, nullptr));
  EXPECT_EQ(back.bytesTotal, 1LL << 40);
  EXPECT_EQ(back.filesNew, 0);
  EXPECT_EQ(back.error.find('\n'), std::string::npos);  // one line, as the journal keeps it

  EngineResult sum;
  // The counts of a new sum are unknown, not zero. The first Add must replace the -1 rather than
  // add to it, or bytesTotal would end one short of twice 2^40.
  sum.Add(back);
  sum.Add(back);
  EXPECT_EQ(sum.bytesTotal, 2 * (1LL << 40));
  EXPECT_EQ(sum.filesTotal, -1);  // no session said
  EXPECT_EQ(kjobs::ShownBytes(512), "512 B");
  // 1536 / 1024 is 1.5, shown with one decimal; 20 << 20 bytes is exactly 20 MiB, shown with none.
  EXPECT_EQ(kjobs::ShownBytes(1536), "1.5 KiB");
  EXPECT_EQ(kjobs::ShownBytes(20LL << 20), "20 MiB");
}

TEST_F(EngineSettingsTest, TheResultFileIsBoundedAndMayStayEmpty) {
  std::string const path = folder_ + "/result.json";
  EngineResult result;
  std::string why;
  EXPECT_TRUE(kjobs::ReadEngineResult(path, &result, &why));  // never written
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(path) << "  \n";
  EXPECT_TRUE(kjobs::ReadEngineResult(path, &result, &why));
  EXPECT_FALSE(result.Known());
  // The 15 characters around the value put the document just over the limit. It is otherwise valid
  // JSON, so size is the only reason to refuse it.
  std::ofstream(path) << "{\"snapshot\":\"" << std::string(EngineResult::kDocumentLimit, 'a') << "\"}";
  EXPECT_FALSE(kjobs::ReadEngineResult(path, &result, &why));
  EXPECT_NE(why.find("larger than"), std::string::npos);
}

TEST_F(EngineSettingsTest, ALaunchHandsTheSettingsAndTheSecretToTheEngineAlone) {
  EngineJob job;
  job.session = "Weekly";
  job.operation = "backup";
  job.selections = {"/srv/a", "/srv/b"};
  job.settings = Full();
  // The result file is named nowhere on disk: a run that never reaches
  // Finish (the agent killed) cannot leave one in $TMPDIR.
  std::string const tmp = folder_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);
  EngineLaunch launch;
  // /bin/true is the run's own command and must give way to the engine the settings name. The PATH
  // passed here has to reach restic, since Prepare fails on one that does not.
  ASSERT_TRUE(launch.Prepare(job, {"/bin/true"}, {"PATH=/usr/bin:/bin"})) << launch.failure();
  unsetenv("TMPDIR");
  // Checked while the launch is still open, before Finish could have removed anything.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_EQ(launch.command(), std::vector<std::string>{kjobs::AdapterProgram("restic")});
  std::vector<std::string> const& env = launch.environment();
  // Matches a whole NAME=value entry, so the values are checked exactly. Lists arrive as one
  // variable with a newline between items.
  auto has = [&env](std::string const& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("RESTIC_PASSWORD=correct horse"));
  EXPECT_TRUE(has("RESTIC_CACHE_DIR=/var/cache/restic"));
  EXPECT_TRUE(has("KJOBS_PATHS=/srv/a\n/srv/b"));
  EXPECT_TRUE(has("KJOBS_EXCLUDES=*.tmp\ncache/"));
  EXPECT_TRUE(has("KJOBS_KEEP_DAILY=7"));
  EXPECT_TRUE(has("KJOBS_REPOSITORY=/srv/repo"));
  std::string resultFile;
  for (std::string const& entry : env) {
    // KJOBS_RESULT_FILE= is 18 characters long, so the rest of the entry is the path.
    if (entry.rfind("KJOBS_RESULT_FILE=", 0) == 0) resultFile = entry.substr(18);
  }
  ASSERT_FALSE(resultFile.empty());
  EXPECT_EQ(fcntl(launch.resultDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The test plays the engine here: it opens the path from the environment and writes its result,
  // which Finish then reads.
  std::ofstream(resultFile) << R"({"files_total":3})";
  EngineResult result;
  ASSERT_TRUE(launch.Finish(&result, nullptr));
  EXPECT_EQ(result.filesTotal, 3);
  EXPECT_EQ(launch.resultDescriptor(), -1);  // closed once read

  // A session naming no engine runs the run's command; one naming a program, that.
  job.settings.engine.clear();
  EngineLaunch plain;
  ASSERT_TRUE(plain.Prepare(job, {"/bin/echo", "hi"}, {}));
  EXPECT_EQ(plain.command(), (std::vector<std::string>{"/bin/echo", "hi"}));
  job.settings.engine = "/opt/engine";
  EngineLaunch program;
  // The test never creates /opt/engine, so Prepare must accept a program given by path without
  // finding it. The run's /bin/echo is dropped, not passed on as an argument.
  ASSERT_TRUE(program.Prepare(job, {"/bin/echo"}, {}));
  EXPECT_EQ(program.command(), std::vector<std::string>{"/opt/engine"});
}

TEST_F(EngineSettingsTest, ALaunchRefusesWhatCannotStart) {
  EngineJob job;
  job.session = "Weekly";
  job.operation = "backup";
  job.settings = Full();
  {
    EngineLaunch launch;  // restic not on the engine's PATH
    // The scratch folder is the whole PATH and holds no restic.
    EXPECT_FALSE(launch.Prepare(job, {}, {"PATH=" + folder_}));
    EXPECT_EQ(launch.failure(), "restic is not installed");
    EXPECT_EQ(launch.exitStatus(), 127);
    // A refused launch must not keep an environment, which could hold the unsealed password.
    EXPECT_TRUE(launch.environment().empty());
  }
  {
    // With no engine in the settings and no command for the run, there is nothing left to start.
    EngineJob none = job;
    none.settings.engine.clear();
    EngineLaunch launch;
    EXPECT_FALSE(launch.Prepare(none, {}, {}));
    EXPECT_NE(launch.failure().find("names no engine"), std::string::npos);
  }
  {
    // Another machine's key: the secret cannot be had, and nothing starts.
    ASSERT_EQ(setenv("KJOBS_KEY_FILE", (folder_ + "/other.key").c_str(), 1), 0);
    // The secret in job was sealed under secret.key when Full() ran, and Prepare now looks at
    // other.key. This block comes last because the changed variable stays set until TearDown.
    EngineLaunch launch;
    EXPECT_FALSE(launch.Prepare(job, {}, {"PATH=/usr/bin:/bin"}));
    EXPECT_EQ(launch.failure(), "the stored secret RESTIC_PASSWORD of Weekly cannot be read with "
                                "this machine's key file (KJOBS_KEY_FILE)");
    // Differs from the 127 of a missing engine, so a caller can tell the two refusals apart by
    // status alone.
    EXPECT_EQ(launch.exitStatus(), 78);
    EXPECT_TRUE(launch.environment().empty());
  }
}

}  // namespace
