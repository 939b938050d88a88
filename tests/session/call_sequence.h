// CallSequence: the calls made on a recording store, a fake selection tree
// and recording option sets, read as one sequence. The store keeps its own
// lines; every other line is placed at the point of the store's record
// where it was made.
#ifndef KJOBS_TESTS_SESSION_CALL_SEQUENCE_H_
#define KJOBS_TESTS_SESSION_CALL_SEQUENCE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_selection_tree.h"
#include "tests/support/recording_profile.h"

class CallSequence {
 public:
  // profile and tree are borrowed; the tree's calls join the sequence.
  CallSequence(RecordingProfile* profile, FakeSelectionTree* tree) : profile_(profile) {
    tree->onCall = Sink();
  }

  // Where option sets and the like write their lines.
  std::function<void(std::string const&)> Sink() {
    return
        [this](std::string const& line) { others_.emplace_back(profile_->records().size(), line); };
  }

  // Every line since the last Clear, in the order the calls were made.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::vector<RecordingProfile::Record> const& records = profile_->records();
    std::size_t other = 0;
    for (std::size_t record = 0; record <= records.size(); ++record) {
      for (; other < others_.size() && others_[other].first == record; ++other) {
        lines.push_back(others_[other].second);
      }
      if (record < records.size()) lines.push_back(records[record].line);
    }
    return lines;
  }

  void Clear() {
    profile_->Clear();
    others_.clear();
  }

 private:
  RecordingProfile* profile_;
  std::vector<std::pair<std::size_t, std::string>> others_;  // {store records before, line}
};

#endif  // KJOBS_TESTS_SESSION_CALL_SEQUENCE_H_
