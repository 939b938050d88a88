// The stock profile strings: every section and key name that kjobs writes
// into a profile, by numeric id; and the stock report strings.
#ifndef KJOBS_VOCABULARY_STOCK_STRINGS_H_
#define KJOBS_VOCABULARY_STOCK_STRINGS_H_

#include "outside/base_services.h"
#include "outside/export.h"

namespace kjobs {

// Ids of the stock profile strings (GetStockProfileString takes the number).
enum StockStringId : unsigned int {
  kStockGeneral = 0x00,
  kStockUser = 0x01,
  kStockSelectionSet = 0x02,
  kStockSession = 0x03,
  kStockOperation = 0x10,
  kStockBackup = 0x11,
  kStockRestore = 0x12,
  kStockCompare = 0x13,
  kStockDevice = 0x14,
  kStockBackupType = 0x15,
  kStockCompareAfter = 0x16,
  kStockRotationFamily = 0x17,
  kStockRotationSet = 0x18,
  kStockTemplate = 0x19,
  kStockSessionVersion = 0x1A,
  kStockReportFlags = 0x1B,
  kStockUnattendedOperation = 0x1C,
  kStockSmeId = 0x1D,
  kStockHidden = 0x1E,
  kStockBackupCatalog = 0x1F,
  kStockDescription = 0x40,
  kStockCreated = 0x41,
  kStockUpdated = 0x42,
  kStockComputer = 0x50,
  kStockAuthor = 0x51,
  kStockNmeOptions = 0x60,
  kStockSmeOptions = 0x61,
  kStockUiOptions = 0x62,
  kStockGeneric = 0x63,
};

}  // namespace kjobs

enum ReportStringId : int {
  kReportSummary = 0,
  kReportErrors = 1,
  kReportSkippedFiles = 2,
  kReportProcessedFiles = 3,
};

// Sets *text to the stock profile string id and returns 1; returns 0 with
// *text unchanged when the table has no such id.
KJOBS_EXPORT int GetStockProfileString(QString* text, unsigned int id);
// The same over the report strings.
KJOBS_EXPORT int GetStockReportString(QString* text, ReportStringId id);

#endif  // KJOBS_VOCABULARY_STOCK_STRINGS_H_
