// The device text of a QDeviceAddress, read and written.
#include "session/device_address.h"

namespace {

char const kKindEnd[] = ":";
char const kItemEnd[] = "|";
char const kPathKind[] = "ospath";
char const kDeviceKind[] = "device";

// The decimal value of an item, taken modulo 2^32 so that the written form of
// none (4294967295) and a stored "-1" both read back as none. An item without
// digits gives 0.
std::uint32_t NumberOf(QString const& item) {
  unsigned long value = 0;
  item.GetInt(&value, 10);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

QDeviceAddress::QDeviceAddress() = default;

QDeviceAddress::~QDeviceAddress() = default;

int QDeviceAddress::Parse(QString text) {
  if (!text.ExtractToken(&kind, kKindEnd)) return 0;

  QString item;
  if (kind.StartsWith(kPathKind)) {
    if (!text.ExtractToken(&location, kItemEnd)) return 0;
    if (!text.ExtractToken(&item, kItemEnd)) {
      number = kNoNumber;
      return 1;
    }
    number = NumberOf(item);
    text.ExtractToken(&extra, kItemEnd);  // a missing extra keeps the old one
    return 1;
  }
  if (kind.StartsWith(kDeviceKind)) {
    if (!text.ExtractToken(&item, kItemEnd)) return 0;
    number = NumberOf(item);
    if (!text.ExtractToken(&location, kItemEnd)) return 0;
    if (!text.ExtractToken(&extra, kItemEnd)) return 0;
    return 1;
  }
  return 0;
}

void QDeviceAddress::Write(QString* text) const {
  *text = kind;
  *text += kKindEnd;
  bool const path = kind.StartsWith(kPathKind);
  if (!path && !kind.StartsWith(kDeviceKind)) return;

  QString digits;
  digits.LoadInt(static_cast<unsigned long>(number), 0, 10);
  if (path) {
    *text += location;
    *text += kItemEnd;
    *text += digits;
  } else {
    *text += digits;
    *text += kItemEnd;
    *text += location;
  }
  *text += kItemEnd;
  *text += extra;
}
