// Every status a profile store returns, as the exit code a script sees, and
// the line of a change whose commit answer was lost.
#include "cli/outcome.h"

#include <sysexits.h>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "outside/profile_status.h"

namespace kjobs {
namespace {

TEST(OutcomeTest, EachStoreStatusHasTheExitCodeOfItsKind) {
  struct Row {
    unsigned long store;
    int code;
  };
  Row const kRows[] = {
      {kProfileOk, EX_OK},
      {kProfileNotFound, EX_IOERR},
      {kProfileEndOfList, EX_IOERR},
      {kProfileBadValue, EX_IOERR},
      {kProfileLocked, EX_TEMPFAIL},
      {kProfileNotLocked, EX_IOERR},
      {kProfileExists, EX_IOERR},
      {kProfileBadCursor, EX_IOERR},
      {kProfileBadArgument, EX_IOERR},
      {kProfileIoError, EX_IOERR},
      {kProfileFull, EX_IOERR},
      {kProfileBusy, EX_TEMPFAIL},
      {kProfileReadOnly, EX_CANTCREAT},
      {kProfileCorrupt, EX_DATAERR},
      {kProfileConnectionLost, EX_UNAVAILABLE},
      {kProfileRolledBack, EX_IOERR},
      {kProfileNoResources, EX_IOERR},
      // Never 75: a script that tries again could make the change twice.
      {kProfileOutcomeUnknown, EX_PROTOCOL},
      // Nothing was committed; the next try locks the new file.
      {kProfileLockFileReplaced, EX_TEMPFAIL},
  };
  for (Row const& row : kRows) {
    EXPECT_EQ(ExitCode(StatusOfStore(row.store)), row.code) << StatusText(row.store);
  }
}

TEST(OutcomeTest, AChangeOfUnknownOutcomeSaysWhereToLook) {
  struct Case {
    char const* what;
    char const* look;
  };
  Case const kCases[] = {
      {"session Weekly", "see with `kjobs show Weekly` or `kjobs sessions` whether it was"},
      {"the schedule", "see with `kjobs events` whether it was"},
      {"the schedule zone", "see with `kjobs zone` whether it was"},
  };
  for (Case const& c : kCases) {
    Outcome const outcome = UnknownOutcome(c.what);
    EXPECT_EQ(ExitCode(outcome.status), EX_PROTOCOL);
    EXPECT_NE(outcome.message.find("may or may not have been saved"), std::string::npos);
    EXPECT_NE(outcome.message.find(c.look), std::string::npos) << outcome.message;
  }
}

}  // namespace
}  // namespace kjobs
