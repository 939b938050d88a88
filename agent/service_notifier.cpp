// ServiceNotifier: finds sd_notify in libsystemd.so.0 with dlopen/dlsym on
// the first notification of an agent that has NOTIFY_SOCKET, and calls it.
#include "agent/service_notifier.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include <systemd/sd-daemon.h>

namespace kjobs {

namespace {

char const kLibrary[] = "libsystemd.so.0";

}  // namespace

void ServiceNotifier::Notify(char const* state) {
  if (!looked_) {
    looked_ = true;
    char const* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') return;
    static_assert(std::is_same<NotifyFunction, decltype(&sd_notify)>::value,
                  "the entry point's type is the library's");
    // Never closed: the agent notifies until it ends.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      char const* error = dlerror();
      log_->Line(std::string("cannot notify the service manager: ") +
                 (error != nullptr ? error : kLibrary));
      return;
    }
    notify_ = reinterpret_cast<NotifyFunction>(dlsym(library, "sd_notify"));
    if (notify_ == nullptr) {
      log_->Line(std::string("cannot notify the service manager: ") + kLibrary +
                 " has no sd_notify");
      return;
    }
  }
  if (notify_ != nullptr) notify_(0, state);
}

}  // namespace kjobs
