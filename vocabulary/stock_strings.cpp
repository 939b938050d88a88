// The stock string tables and their lookup by bisection.
#include "vocabulary/stock_strings.h"

#include "vocabulary/sections_internal.h"

namespace {

struct StockEntry {
  unsigned int id;
  char const* text;
};

// Sorted by ascending id; the bisection relies on it.
constexpr StockEntry kProfileStrings[] = {
    {0x00, "General"},
    {0x01, "User"},
    {0x02, "Selection Set"},
    {0x03, "Session"},
    {0x10, "Operation"},
    {0x11, "Backup"},
    {0x12, "Restore"},
    {0x13, "Compare"},
    {0x14, "Device"},
    {0x15, "Backup Type"},
    {0x16, "Compare After"},
    {0x17, "Rotation Family"},
    {0x18, "Rotation Set"},
    {0x19, "Template"},
    {0x1A, "Session Version"},
    {0x1B, "Report Flags"},
    {0x1C, "Unattended Operation"},
    {0x1D, "SME Id"},
    {0x1E, "Hidden"},
    {0x1F, "Backup Catalog"},
    {0x40, "Description"},
    {0x41, "Created"},
    {0x42, "Updated"},
    {0x50, "Computer"},
    {0x51, "Author"},
    {0x60, "NME Options"},
    {0x61, "SME Options"},
    {0x62, "UI Options"},
    {0x63, "Generic"},
};

constexpr StockEntry kReportStrings[] = {
    {0, "Summary"},
    {1, "Errors"},
    {2, "Skipped Files"},
    {3, "Processed Files"},
};

// Bisection over [0, count - 1]. Signed bounds, so that high may fall below
// low (to -1) when the id is smaller than every entry.
int Lookup(StockEntry const* table, int count, unsigned int id, QString* text) {
  int low = 0;
  int high = count - 1;
  for (;;) {
    int middle = (low + high) / 2;
    if (table[middle].id == id) {
      *text = table[middle].text;
      return 1;
    }
    if (low >= high) return 0;
    if (id > table[middle].id) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
}

}  // namespace

int GetStockProfileString(QString* text, unsigned int id) {
  return Lookup(kProfileStrings, sizeof kProfileStrings / sizeof kProfileStrings[0], id, text);
}

int GetStockReportString(QString* text, ReportStringId id) {
  return Lookup(kReportStrings, sizeof kReportStrings / sizeof kReportStrings[0],
                static_cast<unsigned int>(id), text);
}

namespace kjobs::detail {

char const* StockProfileText(unsigned int id) {
  for (StockEntry const& entry : kProfileStrings) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

}  // namespace kjobs::detail
