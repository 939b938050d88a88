// The sessions view: one listing of "Session", two keys read of each; and
// one session's view.
#include "app/sessions_view.h"

#include "app/session_bundle.h"
#include "app/session_fields.h"
#include "app/store_transaction.h"
#include "session/device_address.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

AppStatus ReadSessions(QProfile* profile, std::optional<SessionType> operation,
                       std::vector<SessionRow>* rows) {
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
  StoreTransaction through(profile);  // reads only: for their statuses
  unsigned long const context = through.context();
  std::vector<SessionRow> byOperation[3];
  QString name;
  unsigned long cursor = 0;
  for (unsigned long status = through.GetFirstSection(sessionPrefix, &name, &cursor, context);
       status == kProfileOk; status = through.GetNextSection(&name, &cursor, context)) {
    QString const section(SessionSection(name.Str()));
    // A missing or unknown operation is a backup, as the session finder reads it.
    QString stored;
    through.GetString(section, operationKey, &stored, context);
    int type = kBackupSession;
    for (int t = kBackupSession; t <= kCompareSession; ++t) {
      if (storedOperation[t] == stored) {
        type = t;
        break;
      }
    }
    if (operation && *operation != type) continue;
    // A missing or unreadable device shows as none, as a session load leaves it.
    QString deviceText;
    through.GetString(section, deviceKey, &deviceText, context);
    QDeviceAddress device;
    device.Parse(deviceText);  // not examined
    byOperation[type].push_back({name.Str(), static_cast<SessionType>(type), DeviceText(device)});
  }
  if (through.ReadFailure() != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", through.ReadFailure());
  }
  for (std::vector<SessionRow>& sessions : byOperation) {
    for (SessionRow& session : sessions) rows->push_back(std::move(session));
  }
  return AppOk();
}

AppStatus ReadSessionView(QProfile* profile, std::string const& name, SessionBundle* bundle,
                          EngineSettings* engine) {
  AppStatus const loaded = bundle->Load(name);
  if (!loaded.ok()) return loaded;
  unsigned long context = 0;
  profile->GetContext(&context);
  unsigned long const status = LoadEngineSettings(profile, context, bundle->Name(), engine);
  if (status != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kEngineSettings, name, status);
  }
  return AppOk();
}

}  // namespace kjobs
