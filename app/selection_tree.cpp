// The application layer's selection tree: a session's selected paths as the value list
// of its "Selection Set" section.
#include "app/selection_tree.h"

#include <algorithm>

namespace kjobs {

namespace {

// Keeps, for each session name, an ordered list of distinct paths and a flag telling whether it
// was edited, and moves the lists to and from a profile. Add, Remove and RenameSession raise the
// flag, and a successful load replaces the entry with the flag down. Saving does not lower it;
// ClearSessionChanged does. The methods that take a C string treat a null name as the empty one.
std::string NameOf(char const* session) {
  return session != nullptr ? session : "";
}

}  // namespace

std::vector<std::string> const& PathSelectionTree::Paths(std::string const& session) const {
  // One static empty list lets an unknown session be answered by reference without adding an entry
  // to the map.
  static std::vector<std::string> const kNone;
  auto const found = sessions_.find(session);
  return found != sessions_.end() ? found->second.paths : kNone;
}

bool PathSelectionTree::Add(std::string const& session, std::string const& path) {
  Entry& entry = sessions_[session];
  // Paths are compared exactly, so two spellings that differ in case are two selections. A
  // duplicate leaves the changed flag alone.
  if (std::find(entry.paths.begin(), entry.paths.end(), path) != entry.paths.end()) return false;
  entry.paths.push_back(path);
  entry.changed = true;
  return true;
}

bool PathSelectionTree::Remove(std::string const& session, std::string const& path) {
  auto const found = sessions_.find(session);
  if (found == sessions_.end()) return false;
  auto& paths = found->second.paths;
  auto const at = std::find(paths.begin(), paths.end(), path);
  if (at == paths.end()) return false;
  paths.erase(at);
  // The entry stays even when its last path is gone, so that the flag still reports the removal.
  found->second.changed = true;
  return true;
}

int PathSelectionTree::IsSessionChanged(char const* session) {
  auto const found = sessions_.find(NameOf(session));
  return found != sessions_.end() && found->second.changed ? 1 : 0;
}

void PathSelectionTree::ClearSessionChanged(char const* session) {
  auto const found = sessions_.find(NameOf(session));
  if (found != sessions_.end()) found->second.changed = false;
}

void PathSelectionTree::RemoveSelections(char const* session) {
  sessions_.erase(NameOf(session));
}

unsigned long PathSelectionTree::RenameSession(char const* oldName, char const* newName) {
  auto const found = sessions_.find(NameOf(oldName));
  Entry moved;
  if (found != sessions_.end()) {
    moved = std::move(found->second);
    // Erased before the new name is assigned, so renaming a session to its own name puts the same
    // entry back. An unknown old name leaves newName with an empty, changed entry.
    sessions_.erase(found);
  }
  moved.changed = true;
  sessions_[NameOf(newName)] = std::move(moved);
  return 0;
}

unsigned long PathSelectionTree::SetBackupType(int, CatalogNodeHandle, char const*) {
  return 0;
}

unsigned long PathSelectionTree::LoadSessionSelections(char const* session, QProfile* profile,
                                                      unsigned long context, char const* section,
                                                      QObjectList*) {
  // Values gather in a local entry, so a read that fails midway leaves the selections already held
  // untouched.
  Entry loaded;
  QString value;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstListValue(section, &value, &cursor, context);
  while (status == kProfileOk) {
    loaded.paths.push_back(value.Str());
    status = profile->GetNextListValue(&value, &cursor, context);
  }
  // The end of the list, or no list at all, is a complete read.
  if (status != kProfileEndOfList && status != kProfileNotFound) {
    lastLoadStatus_ = status;
    return status;
  }
  lastLoadStatus_ = kProfileOk;
  sessions_[NameOf(session)] = std::move(loaded);
  return 0;
}

unsigned long PathSelectionTree::SaveSessionSelections(char const* session, QProfile* profile,
                                                      unsigned long context, char const* section) {
  std::vector<std::string> const& paths = Paths(NameOf(session));
  if (paths.empty()) {
    // Without this, a list stored earlier would come back at the next load. A section that is
    // already missing counts as success.
    unsigned long const status = profile->DeleteSection(section, context);
    return status == kProfileNotFound ? kProfileOk : status;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    unsigned long const status = i == 0 ? profile->PutFirstListValue(section, paths[i], context)
                                        : profile->PutNextListValue(section, paths[i], context);
    if (status != kProfileOk) return status;
  }
  return kProfileOk;
}

}  // namespace kjobs
