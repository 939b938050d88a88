// The console's pages, scripts, styles and licences, compiled into the
// program from console/assets/ (see embed_assets.cmake): nothing is read
// from disk or from another origin when the console serves them.
#ifndef KJOBS_CONSOLE_CONSOLE_ASSETS_H_
#define KJOBS_CONSOLE_CONSOLE_ASSETS_H_

#include <cstddef>
#include <string>

namespace kjobs {

struct ConsoleAsset {
  char const* name;          // the file's name in console/assets/: "console.js"
  char const* type;          // its Content-Type
  unsigned char const* data;  // its bytes, static
  std::size_t size;
};

// The asset called exactly name, or null. Names are looked up in the table
// as they are: no path is ever formed from a request.
ConsoleAsset const* FindAsset(std::string const& name);

}  // namespace kjobs

#endif  // KJOBS_CONSOLE_CONSOLE_ASSETS_H_
