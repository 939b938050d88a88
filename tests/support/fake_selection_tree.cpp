/*
 * Each override first turns its arguments into a line through Record, then acts on the public maps
 * or hands back a scripted status. A test fills selections, changed and the status fields
 * beforehand and reads them, together with calls, afterwards. LoadSessionSelections and
 * SaveSessionSelections also work on the profile they are given, so a recording store there shows
 * the list calls that follow the tree's own line.
 */
#include "tests/support/fake_selection_tree.h"

#include <utility>

#include "tests/support/recording_profile.h"

namespace {

std::string Quoted(char const* text) {
  // A null text appears as "", because a std::string cannot be built from a null pointer.
  return RecordingProfile::Quote(text != nullptr ? text : "");
}

}  // namespace

FakeSelectionTree::FakeSelectionTree() = default;

FakeSelectionTree::~FakeSelectionTree() = default;

void FakeSelectionTree::Record(std::string line) {
  // The callback comes first because the next line moves the text away; while it runs, calls holds
  // only the earlier lines.
  if (onCall) onCall(line);
  calls.push_back(std::move(line));
}

int FakeSelectionTree::IsSessionChanged(char const* session) {
  Record("tree.IsSessionChanged(" + Quoted(session) + ")");
  return changed.count(session) != 0 ? 1 : 0;
}

void FakeSelectionTree::ClearSessionChanged(char const* session) {
  Record("tree.ClearSessionChanged(" + Quoted(session) + ")");
  changed.erase(session);
}

void FakeSelectionTree::RemoveSelections(char const* session) {
  Record("tree.RemoveSelections(" + Quoted(session) + ")");
  selections.erase(session);
}

unsigned long FakeSelectionTree::RenameSession(char const* oldName, char const* newName) {
  Record("tree.RenameSession(" + Quoted(oldName) + ", " + Quoted(newName) + ")");
  if (renameStatus == 0 || renameStatus == 10) {
    auto found = selections.find(oldName);
    if (found != selections.end()) {
      // The list is taken out before erase destroys its entry, and stored again only after the
      // erase, so renaming a session to its own name keeps the list. A list already held under
      // newName is replaced.
      std::vector<std::string> moved = std::move(found->second);
      selections.erase(found);
      selections[newName] = std::move(moved);
    }
  }
  return renameStatus;
}

unsigned long FakeSelectionTree::SetBackupType(int type, CatalogNodeHandle /*node*/,
                                               char const* session) {
  Record("tree.SetBackupType(" + std::to_string(type) + ", " + Quoted(session) + ")");
  lastBackupType = type;
  return setBackupTypeStatus;
}

unsigned long FakeSelectionTree::LoadSessionSelections(char const* session, QProfile* profile,
                                                       unsigned long context, char const* section,
                                                       QObjectList* list) {
  Record("tree.LoadSessionSelections(" + Quoted(session) + ", " + Quoted(section) + ")");
  lastList = list;
  std::vector<std::string> read;
  QString value;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstListValue(section, &value, &cursor, context);
  // Any non-zero status ends the loop, an error as well as the end of the list, and the values
  // read up to then are kept.
  while (status == 0) {
    read.push_back(value.Str());
    status = profile->GetNextListValue(&value, &cursor, context);
  }
  if (!read.empty()) selections[session] = std::move(read);
  return loadStatus;
}

unsigned long FakeSelectionTree::SaveSessionSelections(char const* session, QProfile* profile,
                                                       unsigned long context, char const* section) {
  Record("tree.SaveSessionSelections(" + Quoted(session) + ", " + Quoted(section) + ")");
  if (saveStatus != 0) return saveStatus;
  auto found = selections.find(session);
  if (found == selections.end()) return 0;
  bool first = true;
  for (std::string const& value : found->second) {
    // Three values make one PutFirstListValue call and two PutNextListValue calls; an empty list
    // makes none.
    if (first) {
      profile->PutFirstListValue(section, value.c_str(), context);
    } else {
      profile->PutNextListValue(section, value.c_str(), context);
    }
    first = false;
  }
  return 0;
}
