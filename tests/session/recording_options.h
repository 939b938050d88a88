// RecordingOptions: an option set that records every call the session makes
// on it, as "<label>.New()", "<label>.Load(<name>)",
// "<label>.Save(<name>, <clear>)", "<label>.IsModified()" and
// "<label>.ClearModified()", into a log shared with the store and the tree,
// and answers IsModified with a scripted value.
#ifndef KJOBS_TESTS_SESSION_RECORDING_OPTIONS_H_
#define KJOBS_TESTS_SESSION_RECORDING_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "options/base_options.h"

class RecordingOptions : public QBaseOptions {
 public:
  RecordingOptions(std::string label, std::vector<std::string>* log)
      : label_(std::move(label)), log_(log) {}

  void New() override { log_->push_back(label_ + ".New()"); }
  int Load(QProfile*, unsigned long, QString const& name) override {
    log_->push_back(label_ + ".Load(" + name.Str() + ")");
    return 1;
  }
  int Save(QProfile*, unsigned long, QString const& name, int clear) override {
    log_->push_back(label_ + ".Save(" + name.Str() + ", " + std::to_string(clear) + ")");
    return 1;
  }
  int IsModified() const override {
    log_->push_back(label_ + ".IsModified()");
    return modified;
  }
  void ClearModified() override { log_->push_back(label_ + ".ClearModified()"); }

  int modified = 0;  // what IsModified answers

 private:
  std::string label_;
  std::vector<std::string>* log_;  // borrowed
};

#endif  // KJOBS_TESTS_SESSION_RECORDING_OPTIONS_H_
