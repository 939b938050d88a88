// Resource: texts of a POSIX message catalog, by message number in set 1.
//
// The catalog of module <name> is looked for, in order:
//   1. through catopen(name, NL_CAT_LOCALE), i.e. along NLSPATH;
//   2. at <dir of the binary holding this code>/../share/kjobs/<name>.cat, so
//      a build tree (bin/, lib/, share/) and an installed prefix both work
//      without configuration;
//   3. in the install directory fixed at build time.
// The module start-up calls LoadFile from a static constructor, so nothing
// here may depend on another dynamically initialised object.
#include <dlfcn.h>
#include <nl_types.h>

#include <climits>
#include <cstring>
#include <string>

#include "outside/base_services.h"

#ifndef KJOBS_INSTALL_CATALOG_DIR
#define KJOBS_INSTALL_CATALOG_DIR "/usr/local/share/kjobs"
#endif

namespace {

// catopen's failure value. A function, not a constant: a reinterpret_cast
// is no constant expression, so a constant would be initialised dynamically,
// possibly after the module start-up has already used it.
inline nl_catd NoCatalog() {
  return reinterpret_cast<nl_catd>(-1);
}

// Returned by catgets when the message is missing; compared by address.
char kMissing[] = "";

// A module name is a plain file name: it must not pick another directory.
bool IsPlainName(char const* name) {
  return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

nl_catd OpenPath(std::string const& path) {
  return catopen(path.c_str(), NL_CAT_LOCALE);
}

// The directory of the shared object or program that holds this function.
std::string ModuleDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  std::string path(info.dli_fname);
  std::size_t const slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

Resource::Resource() : catalog_(NoCatalog()) {}

Resource::~Resource() {
  if (catalog_ != NoCatalog()) catclose(static_cast<nl_catd>(catalog_));
}

void Resource::LoadFile(char const* module, int /*flag*/) {
  if (catalog_ != NoCatalog()) {
    catclose(static_cast<nl_catd>(catalog_));
    catalog_ = NoCatalog();
  }
  if (!IsPlainName(module)) return;
  nl_catd catalog = catopen(module, NL_CAT_LOCALE);
  if (catalog == NoCatalog()) {
    std::string const directory = ModuleDirectory();
    if (!directory.empty()) {
      catalog = OpenPath(directory + "/../share/kjobs/" + module + ".cat");
    }
  }
  if (catalog == NoCatalog()) {
    catalog = OpenPath(std::string(KJOBS_INSTALL_CATALOG_DIR) + "/" + module + ".cat");
  }
  catalog_ = catalog;
}

int Resource::IsLoaded() const {
  return catalog_ != NoCatalog();
}

int Resource::LoadString(QString& text, unsigned int id) {
  if (catalog_ == NoCatalog() || id > static_cast<unsigned int>(INT_MAX)) return 0;
  char* const message = catgets(static_cast<nl_catd>(catalog_), 1, static_cast<int>(id), kMissing);
  if (message == nullptr || message == kMissing) return 0;
  text = message;
  return 1;
}
