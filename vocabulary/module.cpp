// Module start-up: a static object of the shared library creates the module
// resource and loads the message catalog when the library is loaded into a
// process, and destroys the resource when the library is unloaded.
#include "vocabulary/module_internal.h"

namespace kjobs::detail {

char const kMessageModuleName[] = "HLPRS";

namespace {

Resource* moduleResource = nullptr;

struct ModuleStartUp {
  ModuleStartUp() {
    moduleResource = new Resource;
    // A missing catalog must not stop the library from loading; the texts
    // read through it then come back empty.
    moduleResource->LoadFile(kMessageModuleName, 1);
  }
  ~ModuleStartUp() {
    delete moduleResource;
    moduleResource = nullptr;
  }
};

ModuleStartUp startUp;

}  // namespace

Resource* GetModuleResource() { return moduleResource; }

}  // namespace kjobs::detail
