// QPgProfile: the PostgreSQL store as hosts see it. Open finds the store's
// entry point, in this program when it was linked with the store's objects,
// else in the module libkjobs_pg.so (loaded once and never unloaded), and
// passes every call on to the store it opens; the listeners of the
// schedule's notices, which the module makes.
#include "stores/pg_profile.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "stores/pg_store_internal.h"

// Weak here: a program that links the store's objects itself (the store's
// tests) has the entry point, and libkjobs does not.
extern "C" kjobs::pg::Backend* kjobs_pg_open(std::string const& conninfo, std::string* error)
    __attribute__((weak));

class KJOBS_NO_EXPORT QPgProfile::Impl {
 public:
  explicit Impl(std::unique_ptr<kjobs::pg::Backend> store) : store(std::move(store)) {}
  std::unique_ptr<kjobs::pg::Backend> store;
};

namespace {

// The folder of the file that holds this code (libkjobs, or a program built
// with its objects), with its trailing slash; "" when unknown.
std::string ThisFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&QPgProfile::IsConnectionUri), &info) == 0 ||
      info.dli_fname == nullptr)
    return std::string();
  std::string path = info.dli_fname;
  std::size_t const slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The store's entry point; null with *why set when the module cannot be
// loaded. Looked up once per process.
kjobs::pg::OpenFunction FindOpen(std::string* why) {
  if (kjobs_pg_open != nullptr) return &kjobs_pg_open;
  static std::once_flag once;
  static kjobs::pg::OpenFunction found = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::string const folder = ThisFolder();
    void* module = nullptr;
    // Beside libkjobs; beside the lib/ folder of a program in bin/ (the build
    // tree); on the library search path.
    for (std::string const& candidate :
         {folder + kjobs::pg::kModuleName, folder + "../lib/" + kjobs::pg::kModuleName,
          std::string(kjobs::pg::kModuleName)}) {
      module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module != nullptr) break;
      char const* error = dlerror();
      if (failure.empty() && error != nullptr) failure = error;
    }
    if (module == nullptr) return;
    found = reinterpret_cast<kjobs::pg::OpenFunction>(
        dlsym(module, kjobs::pg::kOpenFunctionName));
    if (found == nullptr) failure = std::string(kjobs::pg::kModuleName) + " has no entry point";
  });
  if (found == nullptr) {
    *why = "the PostgreSQL store cannot be loaded: " + failure;
  }
  return found;
}

}  // namespace

QPgProfile::QPgProfile(std::unique_ptr<Impl> impl)
    : ForwardingProfile(impl->store.get()), impl_(std::move(impl)) {}

QPgProfile::~QPgProfile() = default;

bool QPgProfile::IsConnectionUri(std::string const& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::unique_ptr<QPgProfile> QPgProfile::Open(std::string const& conninfo, std::string* error) {
  std::string scratch;
  std::string& why = error != nullptr ? *error : scratch;
  why.clear();
  try {
    kjobs::pg::OpenFunction open = FindOpen(&why);
    if (open == nullptr) return nullptr;
    std::unique_ptr<kjobs::pg::Backend> store(open(conninfo, &why));
    if (store == nullptr) return nullptr;
    auto impl = std::make_unique<Impl>(std::move(store));
    return std::unique_ptr<QPgProfile>(new QPgProfile(std::move(impl)));
  } catch (std::bad_alloc const&) {
    why = "cannot open the profile: out of memory";
    return nullptr;
  }
}

int QPgProfile::ServerProcessId() { return impl_->store->ServerProcessId(); }

unsigned long long QPgProfile::RoundTrips() { return impl_->store->RoundTrips(); }

std::string QPgProfile::LockHolder(QString const& section) {
  try {
    return impl_->store->LockHolder(section.Str());
  } catch (std::bad_alloc const&) {
    return std::string();
  }
}

std::unique_ptr<kjobs::PgScheduleListener> QPgProfile::ListenForSchedule() {
  return std::unique_ptr<kjobs::PgScheduleListener>(impl_->store->NewScheduleListener());
}

unsigned long QPgProfile::Scan(std::function<void(kjobs::ScannedSection const&)> const& visit) {
  return impl_->store->Scan(visit);
}

kjobs::PgScheduleListener::~PgScheduleListener() = default;
