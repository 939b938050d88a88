// PathSelectionTree: the selection tree of the application layer. For each
// session name, the paths selected for it, kept in the profile as the value list of the session's
// "Selection Set" section, one path a value, in the order selected.
#ifndef KJOBS_APP_SELECTION_TREE_H_
#define KJOBS_APP_SELECTION_TREE_H_

#include <map>
#include <string>
#include <vector>

#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

class KJOBS_EXPORT PathSelectionTree : public QBaseSelectionTree {
 public:
  // The paths of session, in order; empty when none are held.
  std::vector<std::string> const& Paths(std::string const& session) const;
  // Appends path unless it is selected already; 1 when it was added.
  bool Add(std::string const& session, std::string const& path);
  // Drops path; false when it was not selected.
  bool Remove(std::string const& session, std::string const& path);
  // The status of the last LoadSessionSelections: a session whose selections
  // could not be read must not be saved, or its stored list would be lost.
  unsigned long LastLoadStatus() const { return lastLoadStatus_; }

  int IsSessionChanged(char const* session) override;
  void ClearSessionChanged(char const* session) override;
  void RemoveSelections(char const* session) override;
  // Moves the selections to newName, replacing what newName held.
  unsigned long RenameSession(char const* oldName, char const* newName) override;
  // The backup type does not change which paths are selected.
  unsigned long SetBackupType(int type, CatalogNodeHandle node, char const* session) override;
  // Replaces the selections of session with the value list of section; a
  // missing list is no selection. Returns the store's status of a failed
  // read, else 0.
  unsigned long LoadSessionSelections(char const* session, QProfile* profile, unsigned long context,
                                      char const* section, QObjectList* list) override;
  // Writes the selections as the value list of section; with no selection
  // the list is removed. Returns the first failed write's status, else 0.
  unsigned long SaveSessionSelections(char const* session, QProfile* profile, unsigned long context,
                                      char const* section) override;

 private:
  struct Entry {
    std::vector<std::string> paths;
    bool changed = false;
  };
  std::map<std::string, Entry> sessions_;
  unsigned long lastLoadStatus_ = 0;
};

}  // namespace kjobs

#endif  // KJOBS_APP_SELECTION_TREE_H_
