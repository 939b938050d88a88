// Session section names and the session-type texts.
#include "vocabulary/sections_internal.h"

#include "vocabulary/stock_strings.h"

using kjobs::kStockBackup;
using kjobs::kStockCompare;
using kjobs::kStockRestore;
using kjobs::kStockSession;

namespace kjobs::detail {
// Turns session names and session types into the texts kept in a profile, and turns those texts
// back into types. The fixed words come from the stock string table by id, so the writing and the
// reading side compare the same texts.
char const kSectionSeparator[] = "\t";
}  // namespace kjobs::detail

using kjobs::detail::kSectionSeparator;

namespace {

struct TypeEntry {
  unsigned int stockId;
  SessionType type;
};

constexpr TypeEntry kSessionTypes[] = {
    {kStockBackup, kBackupSession},
    {kStockRestore, kRestoreSession},
    {kStockCompare, kCompareSession},
};

}  // namespace

QString GetSessionSection(QString const& name) {
  QString session;
  GetStockProfileString(&session, kStockSession);  // id 3 is always present
  return (session + kSectionSeparator) + name;
}

QString GetSessionTypeString(SessionType type) {
  // Starting from backup covers values outside the enum: kKeepSessionType (1000) matches neither
  // test, gives "Backup", and so reads back as kBackupSession.
  unsigned int id = kStockBackup;
  if (type == kRestoreSession) id = kStockRestore;
  if (type == kCompareSession) id = kStockCompare;
  QString text;
  GetStockProfileString(&text, id);
  return text;
}

SessionType GetSessionTypeFromString(QString const& text) {
  for (TypeEntry const& entry : kSessionTypes) {
    QString stock;
    GetStockProfileString(&stock, entry.stockId);
    if (stock == text) return entry.type;
  }
  return kBackupSession;
}
