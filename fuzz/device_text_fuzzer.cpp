// The device text: any text read with QDeviceAddress::Parse into a new
// address and into a used one, which must then agree; the address written
// again, and the written text read back into a used address, which must then
// hold the same members.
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

// An address that has held another one, to show that a read keeps nothing
// of it.
QDeviceAddress Reused() {
  QDeviceAddress a;
  a.kind = "device";
  a.location = "earlier location";
  a.extra = "earlier extra";
  a.number = 77;
  return a;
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
  QDeviceAddress reused = Reused();
  int const reusedAccepted = reused.Parse(text);
  if (!text.IsEmpty()) {
    Check(reusedAccepted == accepted && SameMembers(reused, address),
          "a text read into a used address gives what it gives a new one",
          detail + "; reused: " + Describe(reused));
  }
  if (!accepted) return 0;
  Check(IsPathKind(address.kind) || IsDeviceKind(address.kind),
        "only the path and the device forms are accepted", detail);

  QString written;
  address.Write(&written);
  QDeviceAddress reread = Reused();
  int const rereadAccepted = reread.Parse(written);
  std::string const roundTrip =
      detail + "; wrote " + Shown(written.Str()) + ", read " + Describe(reread);
  Check(SameMembers(reread, address), "a written device text reads back to the same members",
        roundTrip);
  Check(rereadAccepted == 1, "a written device text is accepted", roundTrip);
  return 0;
}
