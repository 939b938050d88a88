// kjobs show NAME [--json]: a stored session with every member, its
// selections and all four option sets, each field as FIELD=VALUE in the
// words that `kjobs set` takes, then its engine settings (when it has any).
// Secrets are shown only as whether they are set.
#include <iostream>

#include "app/json_documents.h"
#include "app/session_bundle.h"
#include "app/session_fields.h"
#include "app/sessions_view.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/engine_options.h"
#include "cli/field_text.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

// Loads one stored session into a SessionBundle and prints it from the same two sources in either
// form: FieldGroups() gives the groups and their order, ShowGroup() the fields of each. The parse
// fills ShowOptions; run_show then opens the profile for reading, loads, warns and prints. A
// profile that does not open or a session that does not load returns its Outcome before run_show
// prints anything.
struct ShowOptions {
  std::string name;
  bool json = false;
};

Outcome run_show(Invocation& invocation, ShowOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  SessionBundle bundle(opened->profile());
  EngineSettings engine;
  AppStatus const read = ReadSessionView(opened->profile(), options.name, &bundle, &engine);
  outcome = SessionShownOutcome(invocation, read, bundle.FirstUnreadableSecret(), options.name);
  if (!outcome.ok()) return outcome;
  std::vector<std::string> const& selections = bundle.tree.Paths(bundle.Name());

  if (options.json) {
    invocation.PrintJson(SessionDocument(bundle, selections, engine));
    return Success();
  }

  std::ostream& out = *invocation.out;
  for (ShownGroup const& group : ShownGroups()) {
    out << (group.group == FieldGroup::kSession ? "Session / " + kjobs::ShownText(bundle.Name())
                                                : group.title)
        << '\n';
    for (ShownField const& field : ShowGroup(group.group, bundle)) {
      out << "  " << field.name << '=' << kjobs::ShownText(field.text) << '\n';
    }
    if (group.group == FieldGroup::kSession) {
      out << "Selection Set\n";
      for (std::string const& path : selections) out << "  " << kjobs::ShownText(path) << '\n';
    }
  }
  if (!engine.Empty()) {
    out << "Engine\n";
    for (std::string const& line : ShownEngineLines(engine)) out << "  " << line << '\n';
  }
  return Success();
}

}  // namespace

void setup_show(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<ShowOptions>();
  CLI::App* sub = app.add_subcommand("show", "Show a stored session and its option sets");
  sub->add_option("NAME", options->name, "The session's name")->required();
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_show);
}

}  // namespace kjobs
