// RecordingOptions: an option set that records every call the session makes
// on it, as "<label>.New()", "<label>.Load("<name>")",
// "<label>.Save("<name>", <clear>)", "<label>.IsModified()" and
// "<label>.ClearModified()", into a sink shared with the store and the tree,
// and answers IsModified, Load and Save with scripted values.
#ifndef KJOBS_TESTS_SESSION_RECORDING_OPTIONS_H_
#define KJOBS_TESTS_SESSION_RECORDING_OPTIONS_H_

#include <functional>
#include <string>
#include <utility>

#include "options/base_options.h"
#include "tests/support/recording_profile.h"

class RecordingOptions : public QBaseOptions {
 public:
  using Sink = std::function<void(std::string const&)>;

  RecordingOptions(std::string label, Sink sink)
      : label_(std::move(label)), sink_(std::move(sink)) {}

  void New() override { sink_(label_ + ".New()"); }
  int Load(QProfile*, unsigned long, QString const& name) override {
    sink_(label_ + ".Load(" + RecordingProfile::Quote(name.Str()) + ")");
    return result;
  }
  int Save(QProfile*, unsigned long, QString const& name, int clear) override {
    sink_(label_ + ".Save(" + RecordingProfile::Quote(name.Str()) + ", " + std::to_string(clear) +
          ")");
    return result;
  }
  int IsModified() const override {
    sink_(label_ + ".IsModified()");
    return modified;
  }
  void ClearModified() override { sink_(label_ + ".ClearModified()"); }

  int modified = 0;  // what IsModified answers
  int result = 1;    // what Load and Save return, which the session does not examine

 private:
  std::string label_;
  Sink sink_;
};

#endif  // KJOBS_TESTS_SESSION_RECORDING_OPTIONS_H_
