// kjobs sessions [--op backup|restore|compare|all] [--json]: the stored
// sessions with their operation and device (app/sessions_view.h), one
// operation after the other and in stored order within each.
#include <iomanip>
#include <iostream>

#include "app/json_documents.h"
#include "app/sessions_view.h"
#include "cli/commands.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

// Reads the profile's sessions and prints them as JSON or as a table of name, operation and
// device. setup_sessions binds the command line to a shared options struct, whose parsed values
// reach run_sessions once main runs the chosen work. The JSON is made from the rows as read, while
// the table uses copies escaped for the terminal.
struct SessionsOptions {
  std::string op = "all";
  bool json = false;
};

struct Listed {
  std::string name;
  std::string operation;
  std::string device;
};

Outcome run_sessions(Invocation& invocation, SessionsOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome const open = invocation.Open(ProfileMode::kRead, &opened);
  if (!open.ok()) return open;
  // Indexed by the row's operation, so the order must match the SessionType numbers, from 0 for
  // backup to 2 for compare.
  static char const* const kOperations[] = {"backup", "restore", "compare"};
  std::optional<SessionType> operation;
  if (options.op != "all") operation = SessionType(SessionTypeOf(options.op));
  std::vector<SessionRow> rows;
  AppStatus const read = ReadSessions(opened->profile(), operation, &rows);
  if (!read.ok()) {
    return Failure(StatusOfStore(read.store), StoreMessage("cannot list the sessions", read.store));
  }
  std::vector<Listed> listed;
  for (SessionRow const& row : rows) {
    listed.push_back({row.name, kOperations[row.operation], row.device});
  }
  if (options.json) {
    invocation.PrintJson(SessionsDocument(rows));
    return Success();
  }
  if (listed.empty()) {
    *invocation.out << (options.op == "all" ? "no sessions stored"
                                            : "no " + options.op + " sessions stored")
                    << '\n';
    return Success();
  }
  // Escaping comes before the widths are measured, because an escaped name can be longer than the
  // stored one.
  for (Listed& session : listed) {
    session.name = kjobs::ShownText(session.name);
    session.device = kjobs::ShownText(session.device);
  }
  std::size_t width = 4;  // "NAME"
  for (Listed const& session : listed) width = std::max(width, session.name.size());
  std::ostream& out = *invocation.out;
  // Two blanks part the columns: 11 is the 9 letters of OPERATION plus 2. setw holds for one
  // output only, while std::left stays set for the rows below.
  out << std::left << std::setw(static_cast<int>(width) + 2) << "NAME" << std::setw(11)
      << "OPERATION"
      << "DEVICE\n";
  for (Listed const& session : listed) {
    out << std::setw(static_cast<int>(width) + 2) << session.name << std::setw(11)
        << session.operation << session.device << '\n';
  }
  return Success();
}

}  // namespace

void setup_sessions(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<SessionsOptions>();
  CLI::App* sub = app.add_subcommand("sessions", "List the stored sessions");
  AddOperationOption(sub, &options->op, false, true);
  sub->add_flag("--json", options->json, "Print JSON");
  // The callback holds a share of options, so the fields CLI11 writes to outlive this function.
  RunWhenChosen(sub, invocation, options, run_sessions);
}

}  // namespace kjobs
