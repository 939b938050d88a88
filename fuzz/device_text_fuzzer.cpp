// The device text: any text read with QDeviceAddress::Parse into a new
// address, the address written again, and the written text read back into
// another new address, which must then hold the same members.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "outside/base_services.h"
#include "session/device_address.h"

namespace {

using fuzz::Check;
using fuzz::Shown;

std::string Describe(QDeviceAddress const& a) {
  return "kind " + Shown(a.kind.Str()) + " location " + Shown(a.location.Str()) + " extra " +
         Shown(a.extra.Str()) + " number " + std::to_string(a.number);
}

bool SameMembers(QDeviceAddress const& a, QDeviceAddress const& b) {
  return a.kind == b.kind && a.location == b.location && a.extra == b.extra &&
         a.number == b.number && a.spareValue == b.spareValue;
}

bool IsPathKind(QString const& kind) {
  return kind.StartsWith("ospath");
}
bool IsDeviceKind(QString const& kind) {
  return kind.StartsWith("device");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Parse takes a QString, which may hold any byte, NUL included.
  QString const text(reinterpret_cast<char const*>(data), size);
  QDeviceAddress address;
  int const accepted = address.Parse(text);
  std::string const detail = Shown(text.Str()) + ": " + Describe(address);
  Check(accepted == 0 || accepted == 1, "Parse gives 1 or 0", detail);
  Check(address.spareValue == 0, "Parse leaves the spare value alone", detail);
  Check(address.kind.Find(':') < 0 && address.location.Find('|') < 0 && address.extra.Find('|') < 0,
        "no item holds its own separator", detail);
  if (!accepted) return 0;
  Check(IsPathKind(address.kind) || IsDeviceKind(address.kind),
        "only the path and the device forms are accepted", detail);

  QString written;
  address.Write(&written);
  QDeviceAddress reread;
  int const rereadAccepted = reread.Parse(written);
  std::string const roundTrip =
      detail + "; wrote " + Shown(written.Str()) + ", read " + Describe(reread);
  Check(SameMembers(reread, address), "a written device text reads back to the same members",
        roundTrip);
  // The device form ends with the extra, which must not be empty to be read:
  // its empty extra is refused, having assigned every other member.
  bool const emptyDeviceExtra =
      !IsPathKind(address.kind) && IsDeviceKind(address.kind) && address.extra.IsEmpty();
  Check(rereadAccepted == (emptyDeviceExtra ? 0 : 1), "a written device text is accepted",
        roundTrip);
  return 0;
}
