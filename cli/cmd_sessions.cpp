// kjobs sessions [--op backup|restore|compare|all] [--json]: the stored
// sessions with their operation and device, as the session finder lists
// them, one operation after the other.
#include <iomanip>
#include <iostream>

#include "cli/commands.h"
#include "cli/session_fields.h"
#include "cli/shown_text.h"
#include "session/session_finder.h"

namespace {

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
  GuardedProfile* profile = opened->profile();

  static char const* const kOperations[] = {"backup", "restore", "compare"};
  std::vector<Listed> listed;
  QSessionFinder finder(profile);
  for (int type = kBackupSession; type <= kCompareSession; ++type) {
    if (options.op != "all" && options.op != kOperations[type]) continue;
    QString name;
    unsigned long cursor = 0;
    for (unsigned long status = finder.GetFirstSession(&name, &cursor, SessionType(type));
         status == kProfileOk; status = finder.GetNextSession(&name, &cursor)) {
      // The session alone: its option sets (and their secrets) are not needed.
      QSession session(profile, nullptr);
      session.Load(name, nullptr);  // listed a moment ago
      listed.push_back({name.Str(), kOperations[type], DeviceText(session.device)});
    }
  }
  if (profile->FirstReadFailure() != kProfileOk) {
    return Failure(StatusOfStore(profile->FirstReadFailure()),
                   StoreMessage("cannot list the sessions", profile->FirstReadFailure()));
  }

  if (options.json) {
    nlohmann::ordered_json sessions = nlohmann::ordered_json::array();
    for (Listed const& session : listed) {
      sessions.push_back(
          {{"name", session.name}, {"operation", session.operation}, {"device", session.device}});
    }
    invocation.PrintJson(sessions);
    return Success();
  }
  if (listed.empty()) return Success();
  for (Listed& session : listed) {
    session.name = kjobs::ShownText(session.name);
    session.device = kjobs::ShownText(session.device);
  }
  std::size_t width = 4;  // "NAME"
  for (Listed const& session : listed) width = std::max(width, session.name.size());
  std::ostream& out = *invocation.out;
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
  RunWhenChosen(sub, invocation, options, run_sessions);
}
