// Laying out the command's tables (text_table.h).
#include "cli/text_table.h"

#include <algorithm>

namespace kjobs {

// Takes two passes, since padding a cell needs its column's widest cell over all rows.
std::vector<std::string> TableLines(std::vector<std::vector<std::string>> const& rows) {
  std::vector<std::size_t> widths;
  for (auto const& row : rows) {
    // Rows may differ in length; a short row's last cell still widens its column.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (auto const& row : rows) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
      text += row[i];
      // The subtraction cannot wrap, as the first pass measured this cell too: width 6 and a
      // 2-byte cell give 6 spaces.
      if (i + 1 < row.size()) text += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

void WriteTable(std::ostream& out, std::vector<std::vector<std::string>> const& rows) {
  for (std::string const& line : TableLines(rows)) out << line << '\n';
}

}  // namespace kjobs
