// Drop-in section names of the option sets.
#include "options/drop_in_section.h"

#include <climits>

#include "options/sme_options_section_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::kStockGeneric;
using kjobs::kStockSmeOptions;

using kjobs::detail::kSectionSeparator;

// Builds the name left to right, each level closed by a separator, so a caller that passes
// complete as 0 can append its own level directly. Number 2 ends the name in "0002", and number 0
// in the stock generic string.
QString GetDropInSection(QString const& name, long family, unsigned long number, int complete) {
  QString section = GetSessionSection(name);
  section += kSectionSeparator;
  QString familyText;  // stays empty for an id without a stock string
  // The range is tested before the cast, since narrowing an id outside it could turn it into a
  // different, existing one.
  if (family >= 0 && family <= static_cast<long>(UINT_MAX)) {
    GetStockProfileString(&familyText, static_cast<unsigned int>(family));
  }
  section += familyText;
  section += kSectionSeparator;
  if (complete == 0) return section;

  QString level;
  if (number == 0) {
    GetStockProfileString(&level, kStockGeneric);
  } else {
    QMessage message;
    message.AddInt(static_cast<long>(number), QMessage::kDecimalZeroPadded, 4);
    message.GetText(&level, "%1");
  }
  section += level;
  return section;
}

QString GetSMEOptionsSection(QString const& name, unsigned long number) {
  return GetDropInSection(name, kStockSmeOptions, number, 1);
}
