/*
 * Checks device addresses in both directions, from text to members and from members to text. Two
 * tables drive the single directions, and each row builds its own address. Parsing starts from an
 * address that already holds old values, so whatever a parse fails to reset shows up. A last test
 * joins the two directions by writing an address and parsing the result into such a used one.
 */
#include "session/device_address.h"
#include "tests/session/qstring_printer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// In text this number is 4294967295. A parse takes both that and -1 to it, so an address with that
// number cannot be told from one without a number.
constexpr std::uint32_t kNone = QDeviceAddress::kNoNumber;

// An address whose items show which ones a parse reached.
QDeviceAddress Prefilled() {
  QDeviceAddress address;
  address.kind = "old kind";
  address.location = "old location";
  address.extra = "old extra";
  address.number = 99;
  return address;
}

TEST(DeviceAddress, NewAddressHasNoItemsAndNoNumber) {
  QDeviceAddress address;
  EXPECT_EQ(address.kind, "");
  EXPECT_EQ(address.location, "");
  EXPECT_EQ(address.extra, "");
  EXPECT_EQ(address.number, kNone);
  EXPECT_EQ(address.spareValue, 0);
}

// The members are expected even when result is 0, because a refused text still fills the items it
// reached: "device:2|a" is refused for want of its second bar, yet leaves location "a" and number
// 2. The bar is what counts, not the item, so "device:5|loc|" is accepted with an empty extra.
// Kinds match by their beginning and by case: "deviceTape" is accepted, "Device" is not. After
// "ospath" the location comes first, and the number and extra may be left out.
struct ParseCase {
  char const* text;
  int result;
  char const* kind;
  char const* location;
  std::uint32_t number;
  char const* extra;
};

// Every case starts from Prefilled(): no "old ..." value may survive a text
// that is not empty, whether it is accepted or refused.
constexpr ParseCase kParseCases[] = {
    {"device:2|a|b", 1, "device", "a", 2, "b"},
    {"deviceTape:0|loc|x", 1, "deviceTape", "loc", 0, "x"},
    {"device:4294967295|a|b", 1, "device", "a", kNone, "b"},
    {"device:-1|a|b", 1, "device", "a", kNone, "b"},
    {"device:5|loc|", 1, "device", "loc", 5, ""},
    {"device:2||", 1, "device", "", 2, ""},
    {"device:2|a", 0, "device", "a", 2, ""},
    {"device:7", 0, "device", "", 7, ""},
    {"device:", 0, "device", "", kNone, ""},
    {"ospath:C:\\x", 1, "ospath", "C:\\x", kNone, ""},
    {"ospath:C:\\x|7|b", 1, "ospath", "C:\\x", 7, "b"},
    {"ospath:C:\\x|7", 1, "ospath", "C:\\x", 7, ""},
    {"ospath:C:\\x|7|", 1, "ospath", "C:\\x", 7, ""},
    {"ospathNet:\\\\srv\\share|12|e", 1, "ospathNet", "\\\\srv\\share", 12, "e"},
    {"ospath:", 0, "ospath", "", kNone, ""},
    {"tape:1|a|b", 0, "tape", "", kNone, ""},
    {"Device:1|a|b", 0, "Device", "", kNone, ""},
    {"OSPATH:C:\\x", 0, "OSPATH", "", kNone, ""},
    {":1|a|b", 0, "", "", kNone, ""},
    // What a missing "Device" key reads as: nothing to read, nothing changed.
    {"", 0, "old kind", "old location", 99, "old extra"},
};

TEST(DeviceAddress, Parse) {
  for (ParseCase const& c : kParseCases) {
    SCOPED_TRACE(c.text);
    // Made anew for each row, so no row sees what an earlier parse left.
    QDeviceAddress address = Prefilled();
    EXPECT_EQ(address.Parse(c.text), c.result);
    EXPECT_EQ(address.kind, c.kind);
    EXPECT_EQ(address.location, c.location);
    EXPECT_EQ(address.number, c.number);
    EXPECT_EQ(address.extra, c.extra);
    EXPECT_EQ(address.spareValue, 0);
  }
}

struct WriteCase {
  char const* kind;
  char const* location;
  std::uint32_t number;
  char const* extra;
  char const* text;
};

// The order of items follows the kind: number, location, extra for "device", but location, number,
// extra for "ospath". An unset number is written out as 4294967295. A kind of neither sort gives
// only itself and the colon, and the other members are dropped.
constexpr WriteCase kWriteCases[] = {
    {"device", "a", 3, "b", "device:3|a|b"},
    {"device", "", kNone, "", "device:4294967295||"},
    {"ospath", "C:\\x", kNone, "", "ospath:C:\\x|4294967295|"},
    {"ospath", "C:\\x", 0, "e", "ospath:C:\\x|0|e"},
    {"ospathNet", "p", 12, "e", "ospathNet:p|12|e"},
    {"", "a", 3, "b", ":"},
    {"tape", "a", 3, "b", "tape:"},
    {"Device", "a", 3, "b", "Device:"},
};

TEST(DeviceAddress, Write) {
  for (WriteCase const& c : kWriteCases) {
    SCOPED_TRACE(c.text);
    QDeviceAddress address;
    address.kind = c.kind;
    address.location = c.location;
    address.number = c.number;
    address.extra = c.extra;
    // Shows that Write replaces the text it is given and does not append to it.
    QString text = "previous text";
    address.Write(&text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(DeviceAddress, WrittenTextReadsBackIntoTheSameMembers) {
  // The expected text is null because only the members are compared here. "a:b" survives because
  // the kind ends at the first colon. The last row writes "ospath:|0|", which is accepted with its
  // empty location although a bare "ospath:" is refused.
  WriteCase const kAddresses[] = {
      {"device", "tape0", 3, "slot 4", nullptr},
      {"device", "a:b", kNone, "x", nullptr},
      {"ospath", "C:\\Backups\\Weekly", 0, "full", nullptr},
      {"ospath", "/var/backups", kNone, "e", nullptr},
      {"device", "loc", 5, "", nullptr},
      {"device", "", kNone, "", nullptr},
      {"ospath", "", 0, "", nullptr},
  };
  for (WriteCase const& c : kAddresses) {
    SCOPED_TRACE(c.location);
    QDeviceAddress written;
    written.kind = c.kind;
    written.location = c.location;
    written.number = c.number;
    written.extra = c.extra;
    QString text;
    written.Write(&text);
    QDeviceAddress read = Prefilled();  // a reused address keeps nothing of before
    EXPECT_EQ(read.Parse(text), 1);
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.location, written.location);
    EXPECT_EQ(read.number, written.number);
    EXPECT_EQ(read.extra, written.extra);
  }
}

}  // namespace
