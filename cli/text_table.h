// The command's tables: rows of cells laid out in columns, each cell but a
// row's last padded to its column's widest cell and two spaces, so that
// the last column may run on as far as it needs.
#ifndef KJOBS_CLI_TEXT_TABLE_H_
#define KJOBS_CLI_TEXT_TABLE_H_

#include <ostream>
#include <string>
#include <vector>

namespace kjobs {

// The lines of rows laid out (widths are counted in bytes).
std::vector<std::string> TableLines(std::vector<std::vector<std::string>> const& rows);

// Writes the lines of rows to out, each ended by a newline.
void WriteTable(std::ostream& out, std::vector<std::vector<std::string>> const& rows);

}  // namespace kjobs

#endif  // KJOBS_CLI_TEXT_TABLE_H_
