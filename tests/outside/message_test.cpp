/*
 * Compares message formatting, MD5 digests, ASCII classification, byte-wise comparison and profile
 * status texts with tables of expected results. A message collects numbered inserts through its
 * Add calls, and GetText then fills them into a template, so the inserts must be added first. The
 * digest works in the same two steps, Create and then Get. The remaining tests call free functions
 * that need no setup.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/base_services.h"
#include "outside/platform_internal.h"
#include "outside/profile_status.h"

namespace {

TEST(QMessageTest, IntegerInserts) {
  struct Case {
    long value;
    unsigned long format;
    long width;
    char const* text;
  } const cases[] = {
      {1, QMessage::kDecimalZeroPadded, 4, "0001"},
      {12345, QMessage::kDecimalZeroPadded, 4, "12345"},
      {-7, QMessage::kDecimalZeroPadded, 3, "-007"},
      {0, QMessage::kDecimalZeroPadded, 0, "0"},
      {42, QMessage::kDecimal, 0, "42"},
      {42, QMessage::kDecimal, 4, "  42"},
      {255, QMessage::kHexadecimal, 0, "ff"},
      {255, QMessage::kHexadecimal, 4, "  ff"},
      {5, QMessage::kDecimal, -3, "5"},
  };
  // Width is a minimum and counts digits without the sign: -7 zero-padded to 3 gives "-007", while
  // 12345 at width 4 keeps all five digits. A negative width pads nothing.
  for (Case const& c : cases) {
    QMessage message;
    message.AddInt(c.value, c.format, c.width);
    // Starting from "old" shows that GetText replaces the target's content instead of appending to
    // it.
    QString text("old");
    message.GetText(&text, "%1");
    EXPECT_EQ(text.Str(), c.text) << c.value << " format " << c.format << " width " << c.width;
  }
}

TEST(QMessageTest, TemplateFilling) {
  QMessage message;
  // The order of the Add calls gives the insert numbers: 2024 becomes %1, "Nightly" %2 and the
  // padded "09" %3.
  message.AddInt(2024, QMessage::kDecimalZeroPadded, 4);
  message.AddString("Nightly");
  message.AddInt(9, QMessage::kDecimalZeroPadded, 2);
  struct Case {
    char const* templ;
    char const* text;
  } const cases[] = {
      {"%1", "2024"},
      {"%2 %1-%3", "Nightly 2024-09"},
      {"%3%3", "0909"},
      {"100%% of %2", "100% of Nightly"},
      {"%4 and %0 and %x", "%4 and %0 and %x"},
      {"trailing %", "trailing %"},
      {"", ""},
  };
  // One message serves every row, so filling a template must not use up its inserts; "%3%3" even
  // takes the same one twice. Only %% shrinks to a single percent sign, while numbers without an
  // insert, such as %4 and %0, stay in the text as written.
  for (Case const& c : cases) {
    QString text;
    message.GetText(&text, c.templ);
    EXPECT_EQ(text.Str(), c.text) << c.templ;
  }
  QString text("old");
  // A null template counts as empty, so the old text is cleared rather than kept.
  message.GetText(&text, nullptr);
  EXPECT_EQ(text.Str(), "");
}

TEST(QMessageDigest5Test, Rfc1321Vectors) {
  struct Case {
    char const* text;
    char const* digest;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The same object digests every row, so Create has to start afresh each time. The 62-character
  // row leaves no room for padding and length in one 64-byte block, and the 80-character row
  // itself fills more than one.
  QMessageDigest5 digest;
  for (Case const& c : cases) {
    digest.Create(c.text);
    QString text;
    digest.Get(&text);
    EXPECT_EQ(text.Str(), c.digest) << '"' << c.text << '"';
  }
  // Null digests like the empty text, hence the same value as in the first row.
  digest.Create(nullptr);
  QString text;
  digest.Get(&text);
  EXPECT_EQ(text.Str(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(PlatformTest, AsciiClassificationAndComparison) {
  // The counter is an int because a char could never reach 256. Bytes from 128 up must count as
  // neither letter nor digit, even where char is signed and they turn negative.
  for (int c = 0; c < 256; ++c) {
    char const ch = static_cast<char>(c);
    bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool const digit = c >= '0' && c <= '9';
    EXPECT_EQ(IsCharAlphaA(ch), letter ? 1 : 0) << c;
    EXPECT_EQ(IsCharAlphaNumericA(ch), letter || digit ? 1 : 0) << c;
  }
  EXPECT_EQ(lstrcmpA("Backup", "Backup"), 0);
  // Upper case sorts first because 'B' is 66 and 'b' is 98.
  EXPECT_LT(lstrcmpA("Backup", "backup"), 0);
  EXPECT_GT(lstrcmpA("b", "a"), 0);
  EXPECT_LT(lstrcmpA("a", "ab"), 0);
  EXPECT_LT(lstrcmpA("a", "\xE4"), 0);  // bytes compare unsigned
  EXPECT_EQ(lstrcmpA(nullptr, ""), 0);
}

TEST(ProfileStatusTest, EveryStatusHasItsOwnText) {
  unsigned long const statuses[] = {kProfileOk,         kProfileNotFound,   kProfileEndOfList,
                                    kProfileBadValue,   kProfileLocked,     kProfileNotLocked,
                                    kProfileExists,     kProfileBadCursor,  kProfileBadArgument,
                                    kProfileIoError,    kProfileFull,       kProfileBusy,
                                    kProfileReadOnly,   kProfileCorrupt,    kProfileConnectionLost,
                                    kProfileRolledBack, kProfileNoResources, kProfileOutcomeUnknown,
                                    kProfileLockFileReplaced};
  // 999 is not among the listed codes, so its text serves as the fallback that no listed status
  // may share.
  std::string const unknown = StatusText(999);
  std::vector<std::string> seen;
  for (unsigned long status : statuses) {
    std::string const text = StatusText(status);
    EXPECT_NE(text, unknown) << status;
    // The count comes before the push_back; otherwise each text would find itself.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << status << ": " << text;
    seen.push_back(text);
  }
  EXPECT_EQ(std::string(StatusText(10)), unknown);
}

}  // namespace
