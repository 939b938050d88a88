// Every status a profile store returns, as the exit code a script sees, and
// the line of a change whose commit answer was lost.
#include "cli/outcome.h"

#include <sysexits.h>

#include <gtest/gtest.h>

#include "cli/app_outcome.h"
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
    AppStatus status;
    char const* look;
  };
  Case const kCases[] = {
      {AppFailure(AppCode::kOutcomeUnknown, AppSubject::kSession, "Weekly", kProfileOutcomeUnknown),
       "see with `kjobs show Weekly` or `kjobs sessions` whether it was"},
      {AppFailure(AppCode::kOutcomeUnknown, AppSubject::kSchedule, "", kProfileOutcomeUnknown),
       "see with `kjobs events` whether it was"},
  };
  for (Case const& c : kCases) {
    Outcome const outcome = OutcomeOf(c.status);
    EXPECT_EQ(ExitCode(outcome.status), EX_PROTOCOL);
    EXPECT_NE(outcome.message.find("may or may not have been saved"), std::string::npos);
    EXPECT_NE(outcome.message.find(c.look), std::string::npos) << outcome.message;
  }
}

}  // namespace
}  // namespace kjobs
