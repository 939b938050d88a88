/*
 * Tests how an answer of No, Yes or Prompt is stored as a word and read back through the profile.
 * Reading changes the caller's value only for an exact word, and the status returned is the
 * store's own, so a success status does not prove that an answer was found. The tests work on one
 * key of the generic section.
 */
#include "options/yes_no_prompt.h"

#include <gtest/gtest.h>

#include "tests/options/option_set_fixture.h"

namespace {

char const kSection[] = "Session\tWeekly\tSME Options\tGeneric";
char const kKey[] = "Backup: Overwrite Media";

using YesNoPromptTest = OptionSetTest;

struct ReadCase {
  char const* stored;  // null: the key is missing
  YesNoPrompt before;
  unsigned long status;
  YesNoPrompt after;
};

// Where a word is valid, the value before differs from the one after, so the change shows. An
// unknown text still returns kProfileOk, since the read itself worked; only the missing key gives
// another status. "2" is refused although kPrompt has that number.
constexpr ReadCase kReadCases[] = {
    {"No", kPrompt, kProfileOk, kNo},
    {"Yes", kNo, kProfileOk, kYes},
    {"Prompt", kNo, kProfileOk, kPrompt},
    // A text that is none of the three words, exactly, stores nothing.
    {"yes", kNo, kProfileOk, kNo},
    {"Prompt ", kYes, kProfileOk, kYes},
    {"", kYes, kProfileOk, kYes},
    {"2", kNo, kProfileOk, kNo},
    {nullptr, kYes, kProfileNotFound, kYes},
};

TEST_F(YesNoPromptTest, ReadsTheThreeWordsOnly) {
  for (ReadCase const& c : kReadCases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "(missing)");
    store().DeleteKey(kSection, kKey, context);  // from the case before, if any
    if (c.stored != nullptr) Put(kSection, kKey, c.stored);
    YesNoPrompt value = c.before;
    EXPECT_EQ(GetYesNoPrompt(&profile, kSection, kKey, &value, context), c.status);
    EXPECT_EQ(value, c.after);
  }
}

struct WriteCase {
  YesNoPrompt value;
  char const* stored;
};

// The last two values lie outside the three answers and are written as an empty text. Reading that
// text back leaves the reader's value alone, as the "" row of kReadCases shows.
constexpr WriteCase kWriteCases[] = {
    {kNo, "No"},
    {kYes, "Yes"},
    {kPrompt, "Prompt"},
    {static_cast<YesNoPrompt>(3), ""},
    {static_cast<YesNoPrompt>(-1), ""},
};

TEST_F(YesNoPromptTest, WritesTheTextOfEachAnswer) {
  for (WriteCase const& c : kWriteCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PutYesNoPrompt(&profile, kSection, kKey, c.value, context), kProfileOk);
    EXPECT_EQ(Stored(kSection, kKey), c.stored);
  }
}

TEST_F(YesNoPromptTest, EachAnswerReadsBackAsWritten) {
  for (YesNoPrompt answer : {kNo, kYes, kPrompt}) {
    ASSERT_EQ(PutYesNoPrompt(&profile, kSection, kKey, answer, context), kProfileOk);
    // Start from another answer, so that an untouched value shows.
    YesNoPrompt value = static_cast<YesNoPrompt>((answer + 1) % 3);
    EXPECT_EQ(GetYesNoPrompt(&profile, kSection, kKey, &value, context), kProfileOk);
    EXPECT_EQ(value, answer);
  }
}

TEST_F(YesNoPromptTest, PassesTheStoresStatusOn) {
  for (unsigned long status : {kProfileIoError, kProfileBusy, kProfileFull}) {
    SCOPED_TRACE(status);
    // Put goes to the store without passing the recording profile: the list expected at the end
    // has no write of "Yes".
    Put(kSection, kKey, "Yes");
    profile.ClearFaults();
    Fail("GetString", status);
    Fail("PutString", status);
    YesNoPrompt value = kNo;
    EXPECT_EQ(GetYesNoPrompt(&profile, kSection, kKey, &value, context), status);
    EXPECT_EQ(value, kNo);
    EXPECT_EQ(PutYesNoPrompt(&profile, kSection, kKey, kPrompt, context), status);
    // The failed write must leave the earlier text in place.
    EXPECT_EQ(Stored(kSection, kKey), "Yes");
  }
  // Two calls for each of the three statuses: a failed operation, even a busy one, is not tried
  // again. The log runs on across the rounds, so ClearFaults drops the faults but not the calls.
  EXPECT_EQ(profile.calls(), Lines({{"GetString", kSection, kKey, nullptr},
                                    {"PutString", kSection, kKey, R"("Prompt")"},
                                    {"GetString", kSection, kKey, nullptr},
                                    {"PutString", kSection, kKey, R"("Prompt")"},
                                    {"GetString", kSection, kKey, nullptr},
                                    {"PutString", kSection, kKey, R"("Prompt")"}}));
}

}  // namespace
