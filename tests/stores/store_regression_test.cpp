// Operation sequences on which the stores once disagreed (found by replaying
// fuzzer input on the memory and the SQLite store side by side), run on both
// stores with the statuses every store must give.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "outside/profile_store.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

enum class Op { kPut, kDelete, kLock, kUnlock, kFlush };

struct Step {
  Op op;
  int context;  // 0 or 1: the two contexts each case starts with
  char const* section;
  unsigned long expected;
};

struct Case {
  char const* name;
  std::vector<Step> steps;
};

// The lock of a section released twice in one batch of writes by the same
// context: another context must get it before the Flush.
std::vector<Case> const kCases = {
    {"relocked in a batch opened by a failed delete",
     {{Op::kDelete, 0, "When", kProfileNotFound},
      {Op::kLock, 0, "When", kProfileOk},
      {Op::kUnlock, 0, "When", kProfileOk},
      {Op::kLock, 0, "When", kProfileOk},
      {Op::kUnlock, 0, "When", kProfileOk},
      {Op::kLock, 1, "When", kProfileOk},
      {Op::kLock, 0, "When", kProfileLocked}}},
    {"saved twice before one flush",
     {{Op::kLock, 0, "Session\tA", kProfileOk},
      {Op::kPut, 0, "Session\tA", kProfileOk},
      {Op::kUnlock, 0, "Session\tA", kProfileOk},
      {Op::kLock, 0, "session\ta", kProfileOk},
      {Op::kPut, 0, "Session\tA", kProfileOk},
      {Op::kUnlock, 0, "Session\tA", kProfileOk},
      {Op::kLock, 1, "Session\tA", kProfileOk},
      {Op::kFlush, 0, "", kProfileOk},
      {Op::kLock, 0, "Session\tA", kProfileLocked},
      {Op::kUnlock, 1, "Session\tA", kProfileOk},
      {Op::kLock, 0, "Session\tA", kProfileOk}}},
};

// A fresh store of the kind under test for each case, with two contexts.
class StoreRegression : public ::testing::TestWithParam<char const*> {
 protected:
  std::unique_ptr<QProfile> MakeStore(std::string const& file) {
    if (std::string(GetParam()) == "Memory") return std::make_unique<QMemoryProfile>();
    return OpenStore(dir_.File(file));
  }

  ScratchDir dir_;
};

unsigned long RunStep(QProfile& store, unsigned long const (&contexts)[2], Step const& step) {
  unsigned long const context = contexts[step.context];
  QProfileTime stamp;
  switch (step.op) {
    case Op::kPut:
      return store.PutString(step.section, "k", "v", context);
    case Op::kDelete:
      return store.DeleteSection(step.section, context);
    case Op::kLock:
      return store.LockSection(step.section, context);
    case Op::kUnlock:
      return store.UnlockSection(step.section, &stamp, context);
    case Op::kFlush:
      return store.Flush();
  }
  return ~0ul;
}

TEST_P(StoreRegression, SequencesGiveTheirStatuses) {
  int number = 0;
  for (Case const& c : kCases) {
    std::unique_ptr<QProfile> store = MakeStore("profile-" + std::to_string(number++) + ".db");
    ASSERT_NE(nullptr, store) << c.name;
    unsigned long contexts[2] = {0, 0};
    for (unsigned long& context : contexts) ASSERT_EQ(kProfileOk, store->GetContext(&context));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(c.steps[i].expected, RunStep(*store, contexts, c.steps[i]))
          << c.name << ", step " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreRegression, ::testing::Values("Memory", "Sqlite"));

}  // namespace
