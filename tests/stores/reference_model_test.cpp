// The stores against the plain reference model (tests/support/
// reference_profile.*): the model passes the conformance suite itself, and
// long seeded runs of random operations on few names (so that they meet the
// same sections, keys and letter cases) give the same status and output in
// the memory and the SQLite store as in the model, and leave the same tree.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/profile_conformance.h"
#include "tests/stores/side_by_side.h"
#include "tests/stores/sqlite_test_support.h"
#include "tests/support/reference_profile.h"

// Runs one random sequence of calls against the model and a second store in lockstep. Each step
// draws its operation and arguments once, then a lambda applies them to profile 0 (the model) and
// profile 1 (the store), and the two outcomes are compared at once. Contexts and cursors are kept
// per store and matched by slot, since their numeric values need not agree. A run begins by
// getting contexts, which all later steps and the closing tree walk use, and stops at the first
// mismatch.
KJOBS_PROFILE_CONFORMANCE(Reference,
                          StoreFactory{"Reference", [](std::string const&) {
                                         return std::unique_ptr<QProfile>(new ReferenceProfile);
                                       }});

namespace {

using side_by_side::SideBySide;

TEST(ReferenceModel, TheMemoryStoreDoesWhatTheModelDoes) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    ReferenceProfile model;
    QMemoryProfile memory;
    // Model, store and generator are new for each seed, so a failing seed can be rerun alone.
    SideBySide(&model, &memory, seed).Run(3000);
  }
}

TEST(ReferenceModel, TheSqliteStoreDoesWhatTheModelDoes) {
  // Declared outside the loop, so it is destroyed after every store that has a file in it.
  ScratchDir dir;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    ReferenceProfile model;
    // A separate database file per seed keeps one run's data out of the next, matching the empty
    // model.
    std::unique_ptr<QSqliteProfile> sqlite =
        OpenStore(dir.path() + "/model" + std::to_string(seed) + ".db");
    SideBySide(&model, sqlite.get(), seed).Run(3000);
  }
}

}  // namespace
