// ScannedSection: one section of a profile as a scan of the whole profile
// hands it out (ScanSqliteProfile, QPgProfile::Scan): its name, the keys it
// holds and its value list.
#ifndef KJOBS_STORES_SCANNED_SECTION_H_
#define KJOBS_STORES_SCANNED_SECTION_H_

#include <string>
#include <utility>
#include <vector>

namespace kjobs {

struct ScannedSection {
  std::vector<std::string> levels;                         // the name's levels, as stored
  std::vector<std::pair<std::string, std::string>> keys;   // name as first written, value
  std::vector<std::string> list;                           // the value list, in order
};

}  // namespace kjobs

#endif  // KJOBS_STORES_SCANNED_SECTION_H_
