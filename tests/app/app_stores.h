// The stores the application layer's tests run over (memory, SQLite,
// PostgreSQL), and a fixture that gives each test a fresh one with a few
// helpers to fill it: sessions, and events naming them.
#ifndef KJOBS_TESTS_APP_APP_STORES_H_
#define KJOBS_TESTS_APP_APP_STORES_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/profile_store.h"
#include "tests/stores/sqlite_test_support.h"

namespace kjobs {

struct AppStore {
  std::string name;  // letters only: the instantiation's name
  // A fresh empty store; files, if any, in scratch.
  std::function<std::unique_ptr<QProfile>(std::string const& scratch)> make;
};

void PrintTo(AppStore const& store, std::ostream* os);

// The three stores; the PostgreSQL one skips when no server can be had.
std::vector<AppStore> AllStores();
// A new PostgreSQL database's connection string, or "" with *why set.
std::string NewPgDatabase(std::string* why);

class AppStoreTest : public ::testing::TestWithParam<AppStore> {
 protected:
  void SetUp() override;
  void TearDown() override;

  QProfile* store() { return store_.get(); }
  // Stores a backup session called name with one selected path.
  void MakeSession(std::string const& name);
  // Adds an active event naming the sessions, firing by the rules; its number.
  unsigned long MakeEvent(std::vector<std::string> const& sessions,
                          std::vector<std::string> const& rules = {"DAILY 10:00:00"});
  // The sessions each event names, by event number, as stored.
  std::vector<std::pair<unsigned long, std::vector<std::string>>> EventSessions();
  bool Stored(std::string const& name);

  std::unique_ptr<ScratchDir> scratch_;
  std::unique_ptr<QProfile> store_;
  std::string keyFile_;
};

}  // namespace kjobs

#endif  // KJOBS_TESTS_APP_APP_STORES_H_
