// The session's own section lock on the real stores: a hold the host took
// survives saves under a name that differs from the locked one only in
// letter case.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "session/session.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"

namespace {

// A fresh folder for a SQLite profile, removed with its contents.
class ScratchFolder {
 public:
  // mkdtemp writes the generated suffix over the XXXXXX in place, so it gets the string's own
  // buffer. A variable that is unset or empty falls back to /tmp. If no folder can be made, path_
  // stays empty.
  ScratchFolder() {
    char const* base = std::getenv("KJOBS_TEST_TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/session-lock-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string const& path() const { return path_; }

 private:
  std::string path_;
};

struct StoreCase {
  char const* name;
  bool sqlite;
};

void PrintTo(StoreCase const& store, std::ostream* out) { *out << store.name; }

class SessionLockOnStore : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    if (GetParam().sqlite) {
      // ScratchFolder reports a failure only through its empty path, which would otherwise make
      // the file name "/profile.db".
      ASSERT_FALSE(folder_.path().empty());
      std::string error;
      profile_ = QSqliteProfile::Open(folder_.path() + "/profile.db", QSqliteOptions(), &error);
      ASSERT_NE(profile_, nullptr) << error;
    } else {
      profile_ = std::make_unique<QMemoryProfile>();
    }
  }

  unsigned long OtherContext() {
    unsigned long context = 0;
    profile_->GetContext(&context);
    return context;
  }

  // Declared before profile_ and so destroyed after it: the store goes away before its folder is
  // removed.
  ScratchFolder folder_;
  std::unique_ptr<QProfile> profile_;
};

TEST_P(SessionLockOnStore, SaveUnderTheLockedNameInOtherCaseKeepsTheHostsHold) {
  QSession session(profile_.get(), nullptr);
  session.ChangeName("Job");
  ASSERT_EQ(session.LockSession(), 1);
  session.ChangeName("Other");
  // The host locked "Job" and the session is now "JOB", so the save must recognise its own hold
  // across the change of case.
  session.ChangeName("JOB");
  ASSERT_EQ(session.Save(1), 1);

  unsigned long const other = OtherContext();
  // A third spelling, under another context, is still refused after the save.
  EXPECT_EQ(profile_->LockSection("Session\tjob", other), kProfileLocked);
  EXPECT_EQ(session.UnlockSession(), 1);
  EXPECT_EQ(session.LockSession(), 1);
  EXPECT_EQ(session.UnlockSession(), 1);
  // With the host's hold released, the other context gets the section.
  EXPECT_EQ(profile_->LockSection("Session\tJob", other), kProfileOk);
}

INSTANTIATE_TEST_SUITE_P(Stores, SessionLockOnStore,
                         ::testing::Values(StoreCase{"memory", false}, StoreCase{"sqlite", true}),
                         [](::testing::TestParamInfo<StoreCase> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
