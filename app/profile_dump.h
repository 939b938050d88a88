// The whole profile as a front end shows it (`kjobs dump`): one section
// after the other (its name's levels), each with the keys that kjobs
// writes, as the tables of the session, the schedule, the option sets, the
// schedule zone and the engine settings give them (with the stock profile
// strings), in the tables' order, and its list values in order. The keys
// those tables mark secret (password digests, transformed passwords, the
// encryption key) are never given, only "(hidden)" when they are set; a
// session without a device stores the bare separator of an empty kind,
// given as "(none)".
//
// A SQLite profile is read in one pass (stores/sqlite_scan.h): one read
// transaction, only the keys that are there, each section handed out as it
// is read; a PostgreSQL profile likewise in one statement
// (QPgProfile::Scan). A profile store lists sections but not the keys of a
// section, so any other store is asked, section by section, for each key
// name of the tables.
#ifndef KJOBS_APP_PROFILE_DUMP_H_
#define KJOBS_APP_PROFILE_DUMP_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/sqlite_scan.h"

namespace kjobs {

struct DumpedSection {
  std::vector<std::string> levels;                        // the name's levels, as stored
  std::vector<std::pair<std::string, std::string>> keys;  // name, value as given
  std::vector<std::string> list;                          // the value list, in order
};

// A store's own read of every section in one pass, as scan(visit) makes it
// and returns the store's status: ScanSqliteProfile of a file, or
// QPgProfile::Scan.
using ProfileScan =
    std::function<unsigned long(std::function<void(ScannedSection const&)> const& visit)>;

// The sections that scan reads, each that holds a key shown or a list value
// given to each as it is read. kReadFailed (subject kProfile) with the
// store's status when the scan failed; the sections given before are a part
// of the profile only.
KJOBS_EXPORT AppStatus DumpScanned(ProfileScan const& scan,
                                   std::function<void(DumpedSection const&)> const& each);
// The same of the SQLite profile at path.
KJOBS_EXPORT AppStatus DumpSqliteProfile(std::string const& path,
                                         std::function<void(DumpedSection const&)> const& each);

// The sections of profile, every one read before the first is given, depth
// first: kReadFailed (subject kProfile) with the store's status when a read
// failed, and nothing is given then.
KJOBS_EXPORT AppStatus DumpProfile(QProfile* profile, std::vector<DumpedSection>* sections);

}  // namespace kjobs

#endif  // KJOBS_APP_PROFILE_DUMP_H_
