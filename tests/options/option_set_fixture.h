// What the option-set tests share: a recording memory store with its
// context, a private key file for the password transform, reading stored
// texts back, expected call lines, and running a script of operations
// against a set.
#ifndef KJOBS_TESTS_OPTIONS_OPTION_SET_FIXTURE_H_
#define KJOBS_TESTS_OPTIONS_OPTION_SET_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "options/base_options.h"
#include "outside/profile_store.h"
#include "stores/memory_profile.h"
#include "tests/support/recording_profile.h"

class OptionSetTest : public ::testing::Test {
 protected:
  static constexpr char const* kGenericSection = "Session\tWeekly\tSME Options\tGeneric";
  // Written for a missing key by Stored().
  static constexpr char const* kMissing = "<missing>";

  void SetUp() override {
    char const* folder = std::getenv("KJOBS_TEST_TMPDIR");
    std::string base = folder != nullptr && folder[0] != '\0' ? folder : ::testing::TempDir();
    if (!base.empty() && base.back() != '/') base += '/';
    ::testing::TestInfo const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised names hold slashes
    }
    keyFile_ = base + "options-" + name + "-" + std::to_string(getpid()) + ".key";
    std::remove(keyFile_.c_str());
    ASSERT_EQ(setenv("KJOBS_KEY_FILE", keyFile_.c_str(), 1), 0);
    profile.GetContext(&context);
    profile.Clear();
  }

  void TearDown() override {
    std::remove(keyFile_.c_str());
    unsetenv("KJOBS_KEY_FILE");
  }

  // Makes the password transform fail: a key file of the wrong size is never
  // replaced, so neither direction can get a key.
  void BreakKeyFile() {
    std::FILE* file = std::fopen(keyFile_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("short", file);
    std::fclose(file);
  }

  // The text under key, or kMissing; not recorded.
  std::string Stored(QString const& section, char const* key) {
    QString value;
    if (store().GetString(section, key, &value, context) != kProfileOk) return kMissing;
    return value.Str();
  }

  // Writes text under key, not recorded.
  void Put(QString const& section, char const* key, char const* text) {
    ASSERT_EQ(store().PutString(section, key, text, context), kProfileOk);
  }

  // One expected call of a set on the store, as the recorder writes it:
  // op(section, key, rest...), rest as written after the key (or null).
  struct Call {
    char const* op;
    char const* section;
    char const* key;
    char const* rest;
  };
  static std::vector<std::string> Lines(std::initializer_list<Call> calls) {
    std::vector<std::string> lines;
    for (Call const& call : calls) {
      std::string line = std::string(call.op) + "(" + RecordingProfile::Quote(call.section) + ", " +
                         RecordingProfile::Quote(call.key);
      if (call.rest != nullptr) line += std::string(", ") + call.rest;
      lines.push_back(line + ")");
    }
    return lines;
  }

  // Makes every call of op (on key, when given) fail with status.
  void Fail(char const* op, unsigned long status, char const* key = "") {
    RecordingProfile::Fault fault;
    fault.op = op;
    fault.status = status;
    fault.key = key;
    profile.AddFault(fault);
  }

  // The store behind the recorder.
  QProfile& store() { return profile.inner(); }

  // Runs a script of operations on set, each letter one call with the
  // session "Weekly": N New, L Load, 0 Save(clear 0), 1 Save(clear 1),
  // C ClearModified.
  void Run(QBaseOptions& set, char const* script) {
    for (char const* step = script; *step != '\0'; ++step) {
      switch (*step) {
        case 'N':
          set.New();
          break;
        case 'L':
          EXPECT_EQ(set.Load(&profile, context, "Weekly"), 1);
          break;
        case '0':
          EXPECT_EQ(set.Save(&profile, context, "Weekly", 0), 1);
          break;
        case '1':
          EXPECT_EQ(set.Save(&profile, context, "Weekly", 1), 1);
          break;
        case 'C':
          set.ClearModified();
          break;
        default:
          ADD_FAILURE() << "unknown step " << *step;
      }
    }
  }

  // The two flags of a numbered set through every operation that touches
  // them: New sets only the generic part's, Load clears both, Save clears
  // both only with a non-zero clear, and IsModified reports either. In the
  // scripts, O is the host setting the own flag.
  template <class NumberedSet>
  void ExpectNumberedSetFlags() {
    struct FlagCase {
      char const* script;
      int generic;
      int own;
    };
    static constexpr FlagCase kCases[] = {
        {"", 1, 0},   {"ON", 1, 1},  {"ONL", 0, 0}, {"ON0", 1, 1}, {"ON1", 0, 0}, {"ONC", 0, 0},
        {"LO", 0, 1}, {"LO0", 0, 1}, {"LO1", 0, 0}, {"LN", 1, 0},  {"LOC", 0, 0}, {"LON0", 1, 1},
    };
    for (FlagCase const& c : kCases) {
      SCOPED_TRACE(std::string("script ") + c.script);
      NumberedSet set;
      for (char const* step = c.script; *step != '\0'; ++step) {
        if (*step == 'O') {
          set.ownModified = 1;
        } else {
          Run(set, std::string(1, *step).c_str());
        }
      }
      EXPECT_EQ(set.modified, c.generic);
      EXPECT_EQ(set.ownModified, c.own);
      EXPECT_EQ(set.IsModified(), c.generic != 0 || c.own != 0 ? 1 : 0);
    }
  }

  RecordingProfile profile;  // in front of a memory store of its own
  unsigned long context = 0;

 private:
  std::string keyFile_;
};

#endif  // KJOBS_TESTS_OPTIONS_OPTION_SET_FIXTURE_H_
