// kjobs sessions [--op backup|restore|compare|all] [--json]: the stored
// sessions with their operation and device, one operation after the other
// and in stored order within each, from one pass over the sessions: each
// session's section is listed once and only its two keys are read, all
// inside the listing's read unit, so the store sees one read transaction.
#include <iomanip>
#include <iostream>

#include "app/session_bundle.h"
#include "app/session_fields.h"
#include "cli/commands.h"
#include "cli/shown_text.h"
#include "session/device_address.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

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
  static unsigned int const kStoredOperations[] = {kStockBackup, kStockRestore, kStockCompare};
  QString sessionPrefix;
  QString operationKey;
  QString deviceKey;
  GetStockProfileString(&sessionPrefix, kStockSession);
  GetStockProfileString(&operationKey, kStockOperation);
  GetStockProfileString(&deviceKey, kStockDevice);
  QString storedOperation[3];
  for (int type = kBackupSession; type <= kCompareSession; ++type) {
    GetStockProfileString(&storedOperation[type], kStoredOperations[type]);
  }

  unsigned long context = 0;
  profile->GetContext(&context);  // not examined: a refusal leaves context 0
  std::vector<Listed> byOperation[3];
  QString name;
  unsigned long cursor = 0;
  for (unsigned long status = profile->GetFirstSection(sessionPrefix, &name, &cursor, context);
       status == kProfileOk; status = profile->GetNextSection(&name, &cursor, context)) {
    QString const section(SessionSection(name.Str()));
    // A missing or unknown operation is a backup, as the session finder reads it.
    QString operation;
    profile->GetString(section, operationKey, &operation, context);
    int type = kBackupSession;
    for (int t = kBackupSession; t <= kCompareSession; ++t) {
      if (storedOperation[t] == operation) {
        type = t;
        break;
      }
    }
    if (options.op != "all" && options.op != kOperations[type]) continue;
    // A missing or unreadable device shows as none, as a session load leaves it.
    QString deviceText;
    profile->GetString(section, deviceKey, &deviceText, context);
    QDeviceAddress device;
    device.Parse(deviceText);  // not examined
    byOperation[type].push_back({name.Str(), kOperations[type], DeviceText(device)});
  }
  std::vector<Listed> listed;
  for (std::vector<Listed>& sessions : byOperation) {
    for (Listed& session : sessions) listed.push_back(std::move(session));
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
  if (listed.empty()) {
    *invocation.out << (options.op == "all" ? "no sessions stored"
                                            : "no " + options.op + " sessions stored")
                    << '\n';
    return Success();
  }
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

}  // namespace kjobs
