// The notes on a trigger text: which words the reader skipped or did not
// take, and which it missed; and that a text any typed setter writes, read
// back, is noted only for the further day names the reader skips.
#include "schedule/trigger_text_notes.h"

#include <gtest/gtest.h>

#include <random>

#include "schedule/event_trigger.h"
#include "schedule/event_trigger_internal.h"
#include "tests/schedule/schedule_test_util.h"

using kjobs::detail::SetTriggerText;

namespace kjobs {
namespace {

using Note = TriggerTextNote;

// Runs the notes on one text and returns them. The list starts with a stale note, so each use also
// checks that NoteTriggerText replaces what the list held instead of adding to it.
std::vector<Note> NotesOn(char const* text) {
  std::vector<Note> notes = {{Note::kAfterTheRule, 99, "from before"}};
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(NoteTriggerText(text, &notes), 1);
  return notes;
}

// Offsets count characters from 0 to the start of the word: in "DAILY 10:00  and\tmore" the two
// spaces put "and" at 13, and the tab puts "more" at 17. When a word is absent, the note has an
// empty word and the offset is the length of the text, as 5 for "DAILY". A bad word does not
// always end the reading: after "2025-02-30" the "x" is noted as well, while nothing after an
// unknown class keyword is.
TEST(TriggerTextNotes, NameEachWordTheReaderSkipsOrMisses) {
  struct Expected {
    Note::Kind kind;
    std::size_t offset;
    char const* word;
  };
  struct Case {
    char const* text;
    std::vector<Expected> notes;
  };
  Case const kCases[] = {
      {"WEEKLY 22:00:00 MON fri", {}},
      {"monthly 10:00 last sun", {}},
      {"ONCE 10:00 2025-03-01", {}},
      {"MONTHLY 10:00 LASTDAY", {}},
      {"MONTHLY 10:00 32", {}},  // read as a day; when it fires is the computation's matter
      {"MONTHLY 10:00 0", {}},   // read, and invalid
      {"", {{Note::kNoClassKeyword, 0, ""}}},
      {"YEARLY 10:00 MON", {{Note::kNoClassKeyword, 0, "YEARLY"}}},  // nothing after it is read
      {"DAILY", {{Note::kNoTime, 5, ""}}},
      {"DAILY 25:00", {{Note::kNotATime, 6, "25:00"}}},
      {"DAILY 10:00  and\tmore", {{Note::kAfterTheRule, 13, "and"}, {Note::kAfterTheRule, 17, "more"}}},
      {"ONCE 10:00", {{Note::kNoDate, 10, ""}}},
      {"ONCE 10:00 2025-02-30 x", {{Note::kNotADate, 11, "2025-02-30"}, {Note::kAfterTheRule, 22, "x"}}},
      {"WEEKLY 10:00 MON MOM TUE", {{Note::kNotADayName, 17, "MOM"}}},
      {"MONTHLY 10:00", {{Note::kNoMonthlyDay, 13, ""}}},
      {"MONTHLY 10:00 sometimes", {{Note::kNotAMonthlyDay, 14, "sometimes"}}},
      {"MONTHLY 10:00 99999999999", {{Note::kNotADayOfMonth, 14, "99999999999"}}},
      {"MONTHLY 10:00 12th", {{Note::kDayOfMonthInPart, 14, "12th"}}},
      {"MONTHLY 10:00 15 16", {{Note::kAfterTheRule, 17, "16"}}},
      {"MONTHLY 10:00 FIRST", {{Note::kNoDayName, 19, ""}}},
      {"MONTHLY 10:00 FIRST xyz", {{Note::kNotADayName, 20, "xyz"}}},
      {"MONTHLY 10:00 LAST SUN sat MON",
       {{Note::kFurtherDayName, 23, "sat"}, {Note::kFurtherDayName, 27, "MON"}}},
      {"MONTHLY 10:00 LAST SUN SAT extra",
       {{Note::kFurtherDayName, 23, "SAT"}, {Note::kAfterTheRule, 27, "extra"}}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<Note> const notes = NotesOn(c.text);
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(notes.size(), c.notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].kind, c.notes[i].kind) << i;
      EXPECT_EQ(notes[i].offset, c.notes[i].offset) << i;
      EXPECT_EQ(notes[i].word, c.notes[i].word) << i;
    }
  }
  std::vector<Note> notes;
  // A null text or a null list is refused with 0.
  EXPECT_EQ(NoteTriggerText(nullptr, &notes), 0);
  EXPECT_EQ(NoteTriggerText("DAILY 10:00", nullptr), 0);
}

// Noting a text reads it as Set does: a trigger set from a text with notes
// holds the same rule as one set from the text without the noted words.
TEST(TriggerTextNotes, TheNotedWordsAreThoseThatChangeNothing) {
  // A fixed moment shared by both triggers; with the clock read twice, their firing times could
  // differ for reasons that have nothing to do with the words.
  QDateTime const now = At(2024, 3, 5, 12, 0);
  struct Case {
    char const* noted;
    char const* without;
  };
  Case const kCases[] = {
      {"DAILY 10:00 and more", "DAILY 10:00"},
      {"WEEKLY 10:00 MON MOM TUE", "WEEKLY 10:00 MON TUE"},
      {"MONTHLY 10:00 LAST SUN SAT", "MONTHLY 10:00 LAST SUN"},
      {"MONTHLY 10:00 15 16", "MONTHLY 10:00 15"},
      {"DAILY 25:00", "DAILY"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.noted);
    QEventTrigger noted;
    QEventTrigger without;
    // Setting succeeds even for "DAILY 25:00", so a return of 1 does not mean that each word was
    // taken. That is what the notes are for.
    ASSERT_EQ(SetTriggerText(&noted, c.noted, now), 1);
    ASSERT_EQ(SetTriggerText(&without, c.without, now), 1);
    EXPECT_EQ(noted.GetFiringTime(), without.GetFiringTime());
    // Index 0 holds the trigger set from the noted text, index 1 the one set from the text without
    // those words.
    QEventTrigger::Class classes[2];
    QDate dates[2];
    // Zeroed so that a value Get does not write for some class compares as equal zeros and not as
    // indeterminate memory.
    unsigned long days[2] = {0, 0}, ordinals[2] = {0, 0}, masks[2] = {0, 0};
    QTime times[2];
    noted.Get(&classes[0], &dates[0], &days[0], &ordinals[0], &masks[0], &times[0]);
    without.Get(&classes[1], &dates[1], &days[1], &ordinals[1], &masks[1], &times[1]);
    EXPECT_EQ(classes[0], classes[1]);
    EXPECT_EQ(days[0], days[1]);
    EXPECT_EQ(ordinals[0], ordinals[1]);
    EXPECT_EQ(masks[0], masks[1]);
    EXPECT_EQ(times[0], times[1]);
    // Keeps the comparison meaningful: a row whose first text had no notes would show nothing
    // about noted words.
    EXPECT_FALSE(NotesOn(c.noted).empty());
    // "DAILY" is the exception because the absent time is itself noted, at offset 5.
    EXPECT_TRUE(NotesOn(c.without).empty() || std::string(c.without) == "DAILY");
  }
}

TEST(TriggerTextNotes, WhatATypedSetterWritesIsNotedOnlyForFurtherDayNames) {
  // The fixed seed makes a failure repeatable with the same build. The order in which calls inside
  // one argument list run is left to the compiler, so the rounds may differ between compilers.
  std::mt19937 random(1224);
  for (int round = 0; round < 3000; ++round) {
    QTime time;
    time.SetTime(random() % 24, random() % 60, random() % 60, random() % 100);
    QDate date;
    // Days stop at 28 so that the date exists in each month; the years run from 1990 to 2069.
    date.SetDate(1990 + random() % 80, 1 + random() % 12, 1 + random() % 28);
    // Runs from 0 to 255: the empty mask is included, and there is one bit more than a week has
    // days.
    unsigned long const mask = random() % 0x100;
    QEventTrigger trigger;
    // The ranges deliberately go beyond a usable rule, with days of the month from 0 to 59 and
    // ordinals from 0 to 7. Rules that give no text are passed over below, so the setters need no
    // filtering here.
    switch (random() % 6) {
      case 0: trigger.SetOnce(date, time); break;
      case 1: trigger.SetDaily(time); break;
      case 2: trigger.SetWeekly(mask, time); break;
      case 3: trigger.SetMonthly(random() % 60, time); break;
      case 4: trigger.SetMonthly(random() % 8, mask, time); break;
      default: trigger.SetMonthlyLastDay(time); break;
    }
    QString text;
    if (!trigger.Get(&text)) continue;  // an unusable rule: nothing to read back
    SCOPED_TRACE(text.Str());
    // The returned vector lives until the loop ends, because the range binds directly to it. No
    // notes at all is also a pass.
    for (Note const& note : NotesOn(text.Text())) {
      EXPECT_EQ(note.kind, Note::kFurtherDayName) << note.word;
    }
  }
}

}  // namespace
}  // namespace kjobs
