// FakeSelectionTree: a QBaseSelectionTree for tests. It records every call
// as one readable line, answers with scripted statuses, and keeps each
// session's selections as a list of texts that it writes to and reads from
// the section's value list through the profile it is handed, as a host's
// tree does.
#ifndef KJOBS_TESTS_SUPPORT_FAKE_SELECTION_TREE_H_
#define KJOBS_TESTS_SUPPORT_FAKE_SELECTION_TREE_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outside/profile_store.h"

class FakeSelectionTree : public QBaseSelectionTree {
 public:
  // Each call is recorded in calls and passed to onCall, when set, so that
  // the tree's calls can be read in one sequence with a recording store's.
  // Lines quote their texts as RecordingProfile does:
  //   tree.RenameSession("Old", "New")
  //   tree.SaveSessionSelections("Weekly", "Session\tWeekly\tSelection Set")
  FakeSelectionTree();
  ~FakeSelectionTree() override;

  int IsSessionChanged(char const* session) override;
  void ClearSessionChanged(char const* session) override;
  void RemoveSelections(char const* session) override;
  // Returns renameStatus; on 0 or 10 moves the selections to newName.
  unsigned long RenameSession(char const* oldName, char const* newName) override;
  unsigned long SetBackupType(int type, CatalogNodeHandle node, char const* session) override;
  // Reads the section's value list into the session's selections (leaving
  // them as they were when the list is missing); returns loadStatus.
  unsigned long LoadSessionSelections(char const* session, QProfile* profile, unsigned long context,
                                      char const* section, QObjectList* list) override;
  // Writes the session's selections as the section's value list, unless
  // saveStatus is non-zero; returns saveStatus.
  unsigned long SaveSessionSelections(char const* session, QProfile* profile, unsigned long context,
                                      char const* section) override;

  std::vector<std::string> calls;
  std::function<void(std::string const&)> onCall;
  std::map<std::string, std::vector<std::string>> selections;  // by session name
  std::set<std::string> changed;                               // session names reported as changed
  unsigned long renameStatus = 0;
  unsigned long loadStatus = 0;
  unsigned long saveStatus = 0;
  unsigned long setBackupTypeStatus = 0;
  // What the last SetBackupType and LoadSessionSelections received.
  int lastBackupType = -1;
  QObjectList* lastList = nullptr;

 private:
  void Record(std::string line);
};

#endif  // KJOBS_TESTS_SUPPORT_FAKE_SELECTION_TREE_H_
