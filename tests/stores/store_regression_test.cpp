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

enum class Op { kPut, kDelete, kRename, kLock, kUnlock, kFlush, kFirstSection, kNextSection };

struct Step {
  Op op;
  int context;  // 0 or 1: the two contexts each case starts with
  char const* section;
  unsigned long expected;
  // kRename: the new name; a listing step: the name it gives.
  char const* other = nullptr;
};

struct Case {
  char const* name;
  std::vector<Step> steps;
};

std::vector<Case> const kCases = {
    // The lock of a section released twice in one batch of writes by the
    // same context: another context must get it before the Flush.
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
    // A listing that stands on a deleted child goes on to the children made
    // or moved in after it.
    {"a section made again after the listed one was deleted",
     {{Op::kPut, 0, "session", kProfileOk},
      {Op::kFirstSection, 0, "", kProfileOk, "session"},
      {Op::kDelete, 0, "Session", kProfileOk},
      {Op::kPut, 0, "Session", kProfileOk},
      {Op::kNextSection, 0, "", kProfileOk, "Session"},
      {Op::kNextSection, 0, "", kProfileEndOfList, "Session"}}},
    {"a child made after the deleted last one",
     {{Op::kPut, 0, "P\ta", kProfileOk},
      {Op::kPut, 0, "P\tb", kProfileOk},
      {Op::kFirstSection, 0, "P", kProfileOk, "a"},
      {Op::kNextSection, 0, "", kProfileOk, "b"},
      {Op::kDelete, 0, "P\tb", kProfileOk},
      {Op::kPut, 0, "P\tc", kProfileOk},
      {Op::kNextSection, 0, "", kProfileOk, "c"},
      {Op::kNextSection, 0, "", kProfileEndOfList, "c"}}},
    {"a child moved in after the deleted last one",
     {{Op::kPut, 0, "P\ta", kProfileOk},
      {Op::kPut, 0, "P\tb", kProfileOk},
      {Op::kPut, 0, "Q\tx", kProfileOk},
      {Op::kFirstSection, 0, "P", kProfileOk, "a"},
      {Op::kNextSection, 0, "", kProfileOk, "b"},
      {Op::kDelete, 0, "P\tb", kProfileOk},
      {Op::kRename, 0, "Q\tx", kProfileOk, "P\ty"},
      {Op::kPut, 0, "P\tz", kProfileOk},
      {Op::kNextSection, 0, "", kProfileOk, "y"},
      {Op::kNextSection, 0, "", kProfileOk, "z"},
      {Op::kNextSection, 0, "", kProfileEndOfList, "z"}}},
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

// One listing per case: its cursor and the name it gave last.
struct Listing {
  unsigned long cursor = 0;
  QString name;
};

unsigned long RunStep(QProfile& store, unsigned long const (&contexts)[2], Listing* listing,
                      Step const& step) {
  unsigned long const context = contexts[step.context];
  QProfileTime stamp;
  switch (step.op) {
    case Op::kPut:
      return store.PutString(step.section, "k", "v", context);
    case Op::kDelete:
      return store.DeleteSection(step.section, context);
    case Op::kRename:
      return store.RenameSection(step.section, step.other, context);
    case Op::kLock:
      return store.LockSection(step.section, context);
    case Op::kUnlock:
      return store.UnlockSection(step.section, &stamp, context);
    case Op::kFlush:
      return store.Flush();
    case Op::kFirstSection:
      return store.GetFirstSection(step.section, &listing->name, &listing->cursor, context);
    case Op::kNextSection:
      return store.GetNextSection(&listing->name, &listing->cursor, context);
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
    Listing listing;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      Step const& step = c.steps[i];
      EXPECT_EQ(step.expected, RunStep(*store, contexts, &listing, step))
          << c.name << ", step " << i;
      if (step.op == Op::kFirstSection || step.op == Op::kNextSection) {
        EXPECT_EQ(step.other, listing.name.Str()) << c.name << ", step " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreRegression, ::testing::Values("Memory", "Sqlite"));

}  // namespace
