// kjobs select NAME PATH... and kjobs unselect NAME PATH...: add paths to a
// stored session's selection set, or take them out of it.
#include <iostream>

#include "cli/commands.h"
#include "cli/session_bundle.h"

namespace {

struct SelectOptions {
  std::string name;
  std::vector<std::string> paths;
};

Outcome run_selection(Invocation& invocation, SelectOptions const& options, bool select) {
  std::unique_ptr<OpenProfile> opened;
  Outcome const open = invocation.Open(ProfileMode::kWrite, &opened);
  if (!open.ok()) return open;
  Outcome const edited =
      EditStoredSession(opened->profile(), options.name, [&](SessionBundle* bundle) {
        for (std::string const& path : options.paths) {
          if (select) {
            bundle->tree.Add(bundle->Name(), path);
          } else if (!bundle->tree.Remove(bundle->Name(), path)) {
            return Failure(Status::kBadData, "\"" + path + "\" is not selected in " + options.name);
          }
        }
        return Success();
      });
  if (!edited.ok()) return edited;
  *invocation.out << (select ? "selected " : "unselected ") << options.paths.size()
                  << (options.paths.size() == 1 ? " path" : " paths") << " in " << options.name
                  << '\n';
  return Success();
}

void SetupSelection(CLI::App& app, Invocation* invocation, bool select) {
  auto options = std::make_shared<SelectOptions>();
  CLI::App* sub = app.add_subcommand(
      select ? "select" : "unselect",
      select ? "Add paths to a session's selections" : "Take paths out of a session's selections");
  sub->add_option("NAME", options->name, "The session's name")->required();
  sub->add_option("PATH", options->paths, "The paths, as the job is to see them")->required();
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
