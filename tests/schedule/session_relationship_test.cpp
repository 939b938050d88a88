// QSessionRelationship: the typed setter, the text form written and read.
#include "schedule/session_relationship.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "outside/base_services.h"

namespace {

// The two halves check different things. The first fixes the value, the second the width: a
// constant narrower than a pointer could not stand beside real addresses on a 64-bit build.
static_assert(QSessionRelationship::kNoEditorLink == static_cast<std::uintptr_t>(-1) &&
                  sizeof(QSessionRelationship::kNoEditorLink) == sizeof(void*),
              "an editor link holds an address, -1 when unset");

// One reading of a relationship through the five-part Get. The names are std::string so that
// GoogleTest compares and prints them by content.
struct Values {
  int valid;
  std::string first;
  unsigned long firstNumber;
  std::string second;
  unsigned long secondNumber;
};

Values ValuesOf(QSessionRelationship const& relationship) {
  QString first, second;
  // Zero differs from the 1 that a new relationship reports for both numbers, so a Get that left
  // its outputs unwritten would not pass for one that gave the defaults.
  unsigned long firstNumber = 0, secondNumber = 0;
  int const valid = relationship.Get(&first, &firstNumber, &second, &secondNumber);
  return {valid, first.Str(), firstNumber, second.Str(), secondNumber};
}

// Compares member by member, so a failure names the part that differs.
void ExpectValues(QSessionRelationship const& relationship, Values const& expected) {
  Values const v = ValuesOf(relationship);
  EXPECT_EQ(v.valid, expected.valid);
  EXPECT_EQ(v.first, expected.first);
  EXPECT_EQ(v.firstNumber, expected.firstNumber);
  EXPECT_EQ(v.second, expected.second);
  EXPECT_EQ(v.secondNumber, expected.secondNumber);
}

TEST(SessionRelationship, NewRelationshipIsInvalid) {
  QSessionRelationship relationship;
  // A marker value: Get must leave its output alone when it answers 0, and an emptied text would
  // fail the next check.
  QString text = "untouched";
  EXPECT_EQ(relationship.Get(&text), 0);
  EXPECT_EQ(text, "untouched");
  // The five-part Get differs from the text Get here: it answers 0 as well, yet still gives out
  // the parts, which are empty names and 1 for both numbers.
  ExpectValues(relationship, {0, "", 1, "", 1});
  EXPECT_EQ(relationship.GetEditorLink(), QSessionRelationship::kNoEditorLink);
}

// Validity hangs on the first name alone. The second may be empty or null; the text is then just
// the first name, as with {"Alpha", 4, "", 9}, which writes "Alpha" while the members still hold 4
// and 9. The largest number in the table needs an unsigned long of 64 bits.
TEST(SessionRelationship, TypedSetterWritesTheTextForm) {
  struct Case {
    char const* first;
    unsigned long firstNumber;
    char const* second;
    unsigned long secondNumber;
    int valid;
    char const* text;  // null: none given out
  } const cases[] = {
      {"Alpha", 1, "Beta", 6, 1, "Alpha <1-6> Beta"},
      {"Alpha", 4, "", 9, 1, "Alpha"},
      {"A", 12, "B", 0, 1, "A <12-0> B"},
      {"A", 2, nullptr, 3, 1, "A"},
      {"A", 4294967295ul, "B", 18446744073709551615ul, 1, "A <4294967295-18446744073709551615> B"},
      {"", 2, "B", 3, 0, nullptr},
      {nullptr, 2, "B", 3, 0, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "invalid");
    QSessionRelationship relationship;
    relationship.Set("Old <5-5> text");  // the typed setter discards a kept text
    EXPECT_EQ(relationship.Set(c.first, c.firstNumber, c.second, c.secondNumber), c.valid);
    QString text = "untouched";
    EXPECT_EQ(relationship.Get(&text), c.valid);
    EXPECT_EQ(text.Str(), c.text != nullptr ? c.text : "untouched");
    // The parts are checked for refused rows too: {"", 2, "B", 3} answers 0 but still reads back
    // 2, "B" and 3. A null name reads back as an empty one.
    ExpectValues(relationship, {c.valid, c.first != nullptr ? c.first : "", c.firstNumber,
                                c.second != nullptr ? c.second : "", c.secondNumber});
  }
}

// One character on each side of the bracketed numbers belongs to the form and the rest to the
// names, so "A  <2-3>  B" gives "A " and " B", and "A <2-3>x" gives no second name. The first
// markers count, which lets a second name hold "-" and ">". When a marker after "<" is absent, the
// first name is still cut before it, but the numbers are not taken: "A <2-3" gives "A", 1 and 1.
TEST(SessionRelationship, ReadsTextForms) {
  struct Case {
    char const* text;
    Values values;  // read into a new relationship
  } const cases[] = {
      {"Monthly", {1, "Monthly", 1, "", 1}},
      {"A <2-3> B", {1, "A", 2, "B", 3}},
      {"A  <2-3>  B", {1, "A ", 2, " B", 3}},
      {"A <2-3>", {1, "A", 2, "", 3}},
      {"A <2-3>x", {1, "A", 2, "", 3}},
      {"A <2-3> B-2 >C", {1, "A", 2, "B-2 >C", 3}},
      {"A <2-3", {1, "A", 1, "", 1}},
      {"A <2", {1, "A", 1, "", 1}},
      {"Night-shift", {1, "Night-shift", 1, "", 1}},
      {"A>B", {1, "A>B", 1, "", 1}},
      {"", {0, "", 1, "", 1}},
      {" <2-3> B", {0, "", 2, "B", 3}},
      {"<2-3> B", {0, "", 2, "B", 3}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    QSessionRelationship relationship;
    EXPECT_EQ(relationship.Set(c.text), c.values.valid);
    ExpectValues(relationship, c.values);
    QString text = "untouched";
    EXPECT_EQ(relationship.Get(&text), c.values.valid);
    // A valid text comes back exactly as given, never rebuilt.
    EXPECT_EQ(text.Str(), c.values.valid ? c.text : "untouched");
  }
}

TEST(SessionRelationship, TextWithoutAllMarkersKeepsTheOtherValues) {
  QSessionRelationship relationship;
  // None of 7, "Y" and 8 is a default, so a value kept from before can be told from one that was
  // reset.
  relationship.Set("X", 7, "Y", 8);
  EXPECT_EQ(relationship.Set("A <2-3"), 1);
  // Only the first name comes from the new text. A relationship that is reused for such a text
  // therefore holds a mixture of old and new parts.
  ExpectValues(relationship, {1, "A", 7, "Y", 8});
}

// The round trip goes through the text alone, so readBack lists what the text can carry. The
// second row puts "<", ">" and "-" into the second name, which survives because the reader stops
// at the first of each.
TEST(SessionRelationship, WrittenTextReadsBackToTheSameValues) {
  struct Case {
    char const* first;
    unsigned long firstNumber;
    char const* second;
    unsigned long secondNumber;
    Values readBack;
  } const cases[] = {
      {"Alpha", 1, "Beta", 6, {1, "Alpha", 1, "Beta", 6}},
      {"Nightly full", 0, "Weekly <diff> - 2", 99, {1, "Nightly full", 0, "Weekly <diff> - 2", 99}},
      // Without a second name the numbers are not written.
      {"A", 4, "", 9, {1, "A", 1, "", 1}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.first);
    QSessionRelationship written;
    written.Set(c.first, c.firstNumber, c.second, c.secondNumber);
    QString text;
    ASSERT_EQ(written.Get(&text), 1);
    // A new object for each row, so numbers that the text does not carry show up as the default 1.
    QSessionRelationship read;
    read.Set(text.Text());
    ExpectValues(read, c.readBack);
  }
}

TEST(SessionRelationship, CopiesTakeEveryFieldButTheListLinks) {
  QSessionRelationship original;
  original.Set("A  <2-3>  B");
  QSessionRelationship neighbour;
  QObjectList list;
  // The items are local variables, so the list must not take ownership of them.
  list.SetOwnsElements(0);
  list.AddItem(&original);
  // With a second item there is a link to hold; a list of one could leave Next null anyway, and
  // the check on the copies would prove little.
  list.AddItem(&neighbour);
  QSessionRelationship copy(original);
  QSessionRelationship assigned;
  // Gives the target other values in all its parts, so anything the assignment fails to overwrite
  // is seen.
  assigned.Set("Z", 1, "Y", 2);
  assigned = original;
  for (QSessionRelationship* r : {&copy, &assigned}) {
    EXPECT_EQ(r->Next(), nullptr);
    QString text;
    EXPECT_EQ(r->Get(&text), 1);
    EXPECT_EQ(text, "A  <2-3>  B");
    ExpectValues(*r, ValuesOf(original));
    EXPECT_EQ(r->GetEditorLink(), original.GetEditorLink());
  }
  // Takes the items out while both are still alive.
  list.Empty();
}

}  // namespace
