/*
 * Checks the TAB-separated section text for the options of a session: the session name, the family
 * level, then a last level that is Generic, a number or empty. One test walks a table of inputs,
 * the other holds GetSMEOptionsSection to the general builder for four numbers.
 */
#include "options/drop_in_section.h"

#include <gtest/gtest.h>

#include <string>

#include "options/sme_options_section_internal.h"

namespace {

struct DropInCase {
  char const* name;
  // Wide enough for 0x100000061, whose low 32 bits equal 0x61: a builder that narrowed the id
  // would take it for SME Options.
  long family;
  // Zero gives Generic; other numbers are padded to four digits, so 2 becomes 0002 while 12345
  // keeps all five.
  unsigned long number;
  int complete;
  char const* expected;
};

constexpr DropInCase kDropInCases[] = {
    {"Weekly", 0x61, 0, 1, "Session\tWeekly\tSME Options\tGeneric"},
    {"Weekly", 0x61, 1, 1, "Session\tWeekly\tSME Options\t0001"},
    {"Weekly", 0x61, 2, 1, "Session\tWeekly\tSME Options\t0002"},
    {"Weekly", 0x61, 12345, 1, "Session\tWeekly\tSME Options\t12345"},
    {"Weekly", 0x60, 0, 0, "Session\tWeekly\tNME Options\t"},
    // Without the last level the number is not used.
    {"Weekly", 0x60, 7, 0, "Session\tWeekly\tNME Options\t"},
    {"", 0x61, 0, 1, "Session\t\tSME Options\tGeneric"},
    // An id without a stock string leaves the family level empty.
    {"Weekly", 0x64, 0, 1, "Session\tWeekly\t\tGeneric"},
    {"Weekly", -1, 0, 1, "Session\tWeekly\t\tGeneric"},
    {"Weekly", 0x100000061L, 0, 1, "Session\tWeekly\t\tGeneric"},
    // The name is copied as given, TABs and blanks included.
    {" A\tb ", 0x61, 1, 1, "Session\t A\tb \tSME Options\t0001"},
};

TEST(DropInSection, BuildsEachLevel) {
  for (DropInCase const& c : kDropInCases) {
    SCOPED_TRACE(std::string(c.name) + " family " + std::to_string(c.family) + " number " +
                 std::to_string(c.number));
    EXPECT_EQ(GetDropInSection(c.name, c.family, c.number, c.complete).Str(), c.expected);
  }
}

TEST(DropInSection, SmeSectionIsTheCompleteSmeDropIn) {
  for (unsigned long number : {0UL, 1UL, 2UL, 9999UL}) {
    EXPECT_EQ(GetSMEOptionsSection("Weekly", number).Str(),
              GetDropInSection("Weekly", 0x61, number, 1).Str());
  }
}

}  // namespace
