// Which addresses the console counts as loopback, where it may serve plain
// HTTP (console/console_auth.h).
#include "console/console_auth.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleAuthTest, OnlyLocalhostAndLiteralLoopbackAddressesAreLoopback) {
  struct Case {
    char const* address;
    bool loopback;
  } const cases[] = {{"127.0.0.1", true},        {"127.5.5.5", true},   {"::1", true},
                     {"[::1]", true},            {"localhost", true},   {"127.example.org", false},
                     {"127.0.0.1.example", false}, {"0.0.0.0", false},  {"::", false},
                     {"192.168.1.2", false},     {"", false}};
  for (Case const& c : cases) {
    EXPECT_EQ(kjobs::IsLoopback(c.address), c.loopback) << c.address;
  }
}

}  // namespace
