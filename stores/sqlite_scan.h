// ScanSqliteProfile: every section of an SQLite profile with the keys and
// list values it holds, read in one read transaction (one snapshot of the
// file) on a read-only connection of its own, and handed out one section at
// a time, so that a reader of the whole profile holds no more than one
// section and the names of the sections still to visit.
//
// Sections come depth first, the children of each in creation order (the
// order of GetFirstSection and GetNextSection), each before those below it;
// the root and sections that hold neither a key nor a list value are passed
// over. Keys come in the order of their folded names, list values in order.
#ifndef KJOBS_STORES_SQLITE_SCAN_H_
#define KJOBS_STORES_SQLITE_SCAN_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "outside/export.h"
#include "stores/scanned_section.h"

namespace kjobs {

// Scans the profile at path, calling visit for each section that holds
// something. kProfileOk; the store status of a failure to open or read
// (kProfileNotFound: no such file, kProfileCorrupt: no profile, ...), after
// which the sections visited are a part of the profile only.
KJOBS_EXPORT unsigned long ScanSqliteProfile(
    std::string const& path, std::function<void(ScannedSection const&)> const& visit);

}  // namespace kjobs

#endif  // KJOBS_STORES_SQLITE_SCAN_H_
