// The conformance suite that every profile store passes unchanged. A store's
// test file instantiates it with a factory:
//
//   KJOBS_PROFILE_CONFORMANCE(Memory, StoreFactory{"Memory", [](std::string const&) {
//     return std::unique_ptr<QProfile>(new QMemoryProfile);
//   }});
//
// Each test gets a fresh, empty scratch directory (under $KJOBS_TEST_TMPDIR,
// else /tmp) for stores that keep files, and a fresh store made in it.
#ifndef KJOBS_TESTS_STORES_PROFILE_CONFORMANCE_H_
#define KJOBS_TESTS_STORES_PROFILE_CONFORMANCE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/profile_store.h"

struct StoreFactory {
  std::string name;  // the instantiation's name: letters, digits and '_' only
  // Makes an empty store that may keep its files in scratchDir.
  std::function<std::unique_ptr<QProfile>(std::string const& scratchDir)> make;
  // When set and it gives a non-empty reason, every test is skipped with it
  // (a server that is not reachable, say).
  std::function<std::string()> unavailable = nullptr;
};

void PrintTo(StoreFactory const& factory, std::ostream* os);

// Members are public so that the tables of actions in the tests can use them.
class ProfileConformance : public ::testing::TestWithParam<StoreFactory> {
 public:
  void SetUp() override;
  void TearDown() override;

  QProfile& store() { return *store_; }
  // A further context of the same store.
  unsigned long NewContext();

  // Helpers that fail the test on an unexpected status.
  void Put(QString const& section, QString const& key, QString const& value);
  void PutList(QString const& section, std::vector<std::string> const& values);
  bool Exists(QString const& section);
  // The child levels listed below prefix, in order.
  std::vector<std::string> Children(QString const& prefix);
  std::vector<std::string> ListValues(QString const& section);
  // The string of a key, or "<status N>" when the read fails.
  std::string Read(QString const& section, QString const& key);

  std::unique_ptr<QProfile> store_;
  std::string scratch_;
  unsigned long ctx_ = 0;
};

std::string StoreFactoryName(::testing::TestParamInfo<StoreFactory> const& info);

#define KJOBS_PROFILE_CONFORMANCE(Prefix, ...)                                         \
  INSTANTIATE_TEST_SUITE_P(Prefix, ProfileConformance, ::testing::Values(__VA_ARGS__), \
                           StoreFactoryName)

#endif  // KJOBS_TESTS_STORES_PROFILE_CONFORMANCE_H_
