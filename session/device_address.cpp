// The device text of a QDeviceAddress, read and written.
#include "session/device_address.h"

#include "outside/no_memory_internal.h"

using kjobs::detail::OrOnNoMemory;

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
  int const parsed = OrOnNoMemory(-1, [&] {
    // The empty text is what a missing "Device" key reads as: there is nothing
    // to read, and the address stays as it was. Any other text gives every
    // member, so nothing of an earlier address survives into this one.
    if (text.IsEmpty()) return 0;
    kind.Empty();
    location.Empty();
    extra.Empty();
    number = kNoNumber;
    text.ExtractToken(&kind, kKindEnd);  // a text that is not empty has a first item

    QString item;
    if (kind.StartsWith(kPathKind)) {
      if (!text.ExtractToken(&location, kItemEnd)) return 0;
      if (!text.ExtractToken(&item, kItemEnd)) return 1;  // no number, no extra
      number = NumberOf(item);
      text.ExtractToken(&extra, kItemEnd);  // nothing left: the extra is empty
      return 1;
    }
    if (kind.StartsWith(kDeviceKind)) {
      if (!text.ExtractToken(&item, kItemEnd)) return 0;
      number = NumberOf(item);
      // The extra is the item after the location's "|"; with that "|" and
      // nothing after it, as Write gives for an empty extra, it is empty.
      bool const extraFollows = text.Find(kItemEnd[0]) >= 0;
      if (!text.ExtractToken(&location, kItemEnd)) return 0;
      if (!text.ExtractToken(&extra, kItemEnd)) return extraFollows ? 1 : 0;
      return 1;
    }
    return 0;
  });
  if (parsed >= 0) return parsed;
  // Out of memory: refused, and no item of the earlier address is left.
  kind.Empty();
  location.Empty();
  extra.Empty();
  number = kNoNumber;
  return 0;
}

void QDeviceAddress::Write(QString* text) const {
  // Out of memory the text is left empty, which no address reads from.
  if (OrOnNoMemory(false, [&] {
        *text = kind;
        *text += kKindEnd;
        bool const path = kind.StartsWith(kPathKind);
        if (!path && !kind.StartsWith(kDeviceKind)) return true;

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
        return true;
      })) {
    return;
  }
  text->Empty();
}
