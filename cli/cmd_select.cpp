// kjobs select NAME PATH... and kjobs unselect NAME PATH...: add paths to a
// stored session's selection set, or take them out of it.
#include <algorithm>
#include <iostream>

#include "app/session_edits.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/input_text.h"

namespace kjobs {

namespace {

// Changes which paths a stored session has selected, with one runner for both directions and a
// flag, bound at setup, telling them apart. The typed paths are checked first, then the profile is
// opened and EditSession runs a callback that alters the bundle's tree. The callback leaves its
// counts, and the path it failed on, in locals of the runner, from which the messages are made
// afterwards.
struct SelectOptions {
  std::string name;
  std::vector<std::string> paths;
  bool json = false;
};

Outcome run_selection(Invocation& invocation, SelectOptions const& options, bool select) {
  // All paths are checked before the profile is opened, so one bad path stops the command before
  // any is applied.
  for (std::string const& path : options.paths) {
    if (path.empty()) return Failure(Status::kUsage, "a path to select cannot be empty");
    Outcome const oneLine = kjobs::CheckLineValue("the path \"" + path + "\"", path);
    if (!oneLine.ok()) return oneLine;
  }
  std::unique_ptr<OpenProfile> opened;
  Outcome const open = invocation.Open(ProfileMode::kWrite, &opened);
  if (!open.ok()) return open;
  // What changed: a path selected twice, or typed twice, is stored once.
  std::size_t changed = 0;
  // Taken at the end of the callback, after the last change, so it is the size of the resulting
  // set.
  std::size_t held = 0;
  std::string notSelected;  // a path to unselect that is not selected
  AppStatus const status =
      EditSession(opened->profile(), options.name, [&](SessionBundle* bundle) {
        for (std::size_t i = 0; i < options.paths.size(); ++i) {
          std::string const& path = options.paths[i];
          auto const typed = options.paths.begin() + static_cast<std::ptrdiff_t>(i);
          // Searches only the paths before this one; finding none returns typed itself. For a b a,
          // the third finds the first and is passed over. Without this, unselecting a twice would
          // fail, as the first pass has already removed it.
          if (std::find(options.paths.begin(), typed, path) != typed) continue;  // typed before
          if (select) {
            changed += bundle->tree.Add(bundle->Name(), path) ? 1 : 0;
          } else if (bundle->tree.Remove(bundle->Name(), path)) {
            ++changed;
          } else {
            notSelected = path;
            // Ends at the first path that is not selected; later ones are not looked at.
            return AppFailure(AppCode::kNotFound, AppSubject::kSelection, options.name);
          }
        }
        held = bundle->tree.Paths(bundle->Name()).size();
        return AppOk();
      });
  // Tested before the status, so the message can name the path. An empty string can mean "none"
  // here because empty paths were refused above.
  if (!notSelected.empty()) {
    return Failure(Status::kBadData, "\"" + notSelected + "\" is not selected in " + options.name);
  }
  Outcome const edited = OutcomeOf(status);
  if (!edited.ok()) return edited;
  std::string const paths = changed == 1 ? " path" : " paths";
  std::string line = (select ? "selected " : "unselected ") + std::to_string(changed) + paths +
                     " in " + options.name;
  // Repeats count as already selected: for a b a with b selected before, changed is 1 of 3 and the
  // note says 2.
  if (select && changed < options.paths.size()) {
    line += " (" + std::to_string(options.paths.size() - changed) + " already selected)";
  }
  line += "; " + std::to_string(held) + (held == 1 ? " path" : " paths") + " selected in all";
  invocation.Report(options.json, line,
                    {{"done", select ? "selected" : "unselected"},
                     {"session", options.name},
                     {"paths-changed", changed},
                     {"paths-selected", held}});
  return Success();
}

void SetupSelection(CLI::App& app, Invocation* invocation, bool select) {
  auto options = std::make_shared<SelectOptions>();
  CLI::App* sub = app.add_subcommand(
      select ? "select" : "unselect",
      select ? "Add paths to a session's selections" : "Take paths out of a session's selections");
  sub->add_option("NAME", options->name, "The session's name")->required();
  // Being required, the list holds at least one path when the runner gets it.
  sub->add_option("PATH", options->paths, "The paths, as the job is to see them")->required();
  AddReportJsonFlag(sub, &options->json);
  // select is captured by value, since the lambda runs after this function has returned.
  RunWhenChosen(sub, invocation, options, [select](Invocation& self, SelectOptions const& chosen) {
    return run_selection(self, chosen, select);
  });
}

}  // namespace

void setup_select(CLI::App& app, Invocation* invocation) {
  SetupSelection(app, invocation, true);
}
void setup_unselect(CLI::App& app, Invocation* invocation) {
  SetupSelection(app, invocation, false);
}

}  // namespace kjobs
