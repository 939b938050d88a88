// The PostgreSQL store as its module gives it: a QProfile that also tells its
// server process and lock holders, and makes listeners of its schedule. The store lives in a module of its own (libkjobs_pg.so,
// which links libpq), loaded by QPgProfile::Open only when a profile on a
// PostgreSQL server is opened, so that no other use of libkjobs loads libpq.
// Internal to the library.
#ifndef KJOBS_STORES_PG_STORE_INTERNAL_H_
#define KJOBS_STORES_PG_STORE_INTERNAL_H_

#include <functional>
#include <string>

#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/pg_schedule_listener.h"
#include "stores/scanned_section.h"
#include "stores/store_core_internal.h"

namespace kjobs {
namespace pg {

// The store core, and what QPgProfile adds to QProfile.
class Backend : public kjobs::detail::StoreCore {
 public:
  // The process id of the server backend, 0 while disconnected.
  virtual int ServerProcessId() KJOBS_EXCLUDES(mu_) = 0;
  // How many round trips to the server the store's statements made (see
  // QPgProfile::RoundTrips).
  virtual unsigned long long RoundTrips() KJOBS_EXCLUDES(mu_) = 0;
  // Who holds the server's lock of section (see QPgProfile::LockHolder).
  virtual std::string LockHolder(std::string const& section) KJOBS_EXCLUDES(mu_) = 0;
  // A listener for the schedule's notices on a connection of its own (see
  // QPgProfile::ListenForSchedule); null when out of memory. The caller owns it.
  virtual kjobs::PgScheduleListener* NewScheduleListener() = 0;
  // Every section that holds something, in one statement (see
  // QPgProfile::Scan).
  virtual unsigned long Scan(std::function<void(kjobs::ScannedSection const&)> const& visit)
      KJOBS_EXCLUDES(mu_) = 0;
};

// The file name of the module, found beside libkjobs and else on the
// library search path.
constexpr char kModuleName[] = "libkjobs_pg.so";
// The name of its one exported function, of type OpenFunction.
constexpr char kOpenFunctionName[] = "kjobs_pg_open";
// Opens the store on a connection string; null with *error set on failure
// (never throws). The caller owns the store.
using OpenFunction = Backend* (*)(std::string const& conninfo, std::string* error);

}  // namespace pg
}  // namespace kjobs

// The module's entry point, of type OpenFunction.
extern "C" KJOBS_EXPORT kjobs::pg::Backend* kjobs_pg_open(std::string const& conninfo,
                                                          std::string* error);

#endif  // KJOBS_STORES_PG_STORE_INTERNAL_H_
