/*
 * Pins down the string class at its edges: splitting into tokens, number conversion both ways,
 * comparison with optional case folding, searching and slicing, and building text. Most tests run
 * a table of cases and start output variables at a marker value, so an untouched output can be
 * told from a written one. The case setting belongs to the string object and persists, which makes
 * the order of checks around SetCaseSensitive matter.
 */
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/base_services.h"

namespace {

// ExtractToken cuts the token off the front of the string it is called on, so the loop works on
// its own copy and ends when the call returns 0. Nothing may be left over then.
std::vector<std::string> Tokens(char const* text, char const* delimiters) {
  QString rest(text);
  std::vector<std::string> tokens;
  QString token("unchanged");
  while (rest.ExtractToken(&token, delimiters)) tokens.push_back(token.Str());
  EXPECT_TRUE(rest.IsEmpty());
  return tokens;
}

using Strings = std::vector<std::string>;

// Each delimiter ends one token, so "a,,b" holds an empty token in the middle and "," gives one
// empty token. Nothing follows a final delimiter: "a," gives just "a". An empty delimiter set
// leaves the text whole.
TEST(QStringTest, ExtractTokenWithDelimiters) {
  struct Case {
    char const* text;
    char const* delimiters;
    Strings tokens;
  } const cases[] = {
      {"", ",", {}},
      {"a", ",", {"a"}},
      {"a,b", ",", {"a", "b"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a"}},
      {",", ",", {""}},
      {"a;b,c", ",;", {"a", "b", "c"}},
      {" a , b ", ",", {" a ", " b "}},
      {"a b", "", {"a b"}},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(Tokens(c.text, c.delimiters), c.tokens) << '"' << c.text << '"';
  }
}

// With null delimiters, runs of blanks and tabs separate tokens and never produce empty ones; a
// comma is then ordinary text.
TEST(QStringTest, ExtractTokenAtBlanks) {
  struct Case {
    char const* text;
    Strings tokens;
  } const cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a", {"a"}},
      {"  a  b\t\tc ", {"a", "b", "c"}},
      {"a,b c", {"a,b", "c"}},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(Tokens(c.text, nullptr), c.tokens) << '"' << c.text << '"';
  }
}

TEST(QStringTest, ExtractTokenLeavesTokenWhenNothingIsLeft) {
  QString rest("  ");
  QString token("kept");
  // The token is written only on success, so a caller still holds the previous one after the loop
  // ends.
  EXPECT_EQ(rest.ExtractToken(&token, nullptr), 0);
  EXPECT_EQ(token.Str(), "kept");
  QString emptied;
  EXPECT_EQ(emptied.ExtractToken(&token, ","), 0);
  EXPECT_EQ(token.Str(), "kept");
}

// Parsing skips leading blanks, takes a sign and stops at the first character that is no digit in
// the radix: "  \t-17xyz" gives -17. At least one digit is required, and values beyond the range
// of long fail instead of being clamped. The 0x prefix counts only in radix 16, so "0x10" in radix
// 10 reads the 0 and stops at the x.
TEST(QStringTest, GetIntSigned) {
  struct Case {
    char const* text;
    unsigned int radix;
    int ok;
    long value;
  } const cases[] = {
      {"0", 10, 1, 0},
      {"42", 10, 1, 42},
      {"  \t-17xyz", 10, 1, -17},
      {"+8", 10, 1, 8},
      {"12 34", 10, 1, 12},
      {"9223372036854775807", 10, 1, LONG_MAX},
      {"-9223372036854775808", 10, 1, LONG_MIN},
      {"9223372036854775808", 10, 0, 0},
      {"-9223372036854775809", 10, 0, 0},
      {"99999999999999999999999", 10, 0, 0},
      {"ff", 16, 1, 255},
      {"0xFF", 16, 1, 255},
      {"-0x10", 16, 1, -16},
      {"0x", 16, 1, 0},
      {"0xg", 16, 1, 0},
      {"0x10", 10, 1, 0},
      {"ff", 10, 0, 0},
      {"101", 2, 1, 5},
      {"z", 36, 1, 35},
      {"", 10, 0, 0},
      {"   ", 10, 0, 0},
      {"-", 10, 0, 0},
      {"+ 1", 10, 0, 0},
      {"x1", 10, 0, 0},
      {"1", 1, 0, 0},
      {"1", 37, 0, 0},
  };
  for (Case const& c : cases) {
    // 777 is no expected result of any row, so finding it afterwards proves that a failed call
    // left the value alone.
    long value = 777;
    EXPECT_EQ(QString(c.text).GetInt(&value, c.radix), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 777) << c.text;
  }
}

// A minus sign is accepted here and wraps around, so "-1" gives ULONG_MAX. One more than ULONG_MAX
// fails.
TEST(QStringTest, GetIntUnsigned) {
  struct Case {
    char const* text;
    unsigned int radix;
    int ok;
    unsigned long value;
  } const cases[] = {
      {"4294967295", 10, 1, 4294967295UL},
      {"18446744073709551615", 10, 1, ULONG_MAX},
      {"18446744073709551616", 10, 0, 0},
      {"ffffffffffffffff", 16, 1, ULONG_MAX},
      {"-1", 10, 1, ULONG_MAX},
      {"0x7fffffff", 16, 1, 0x7fffffffUL},
      {"", 16, 0, 0},
  };
  for (Case const& c : cases) {
    unsigned long value = 777;
    EXPECT_EQ(QString(c.text).GetInt(&value, c.radix), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 777) << c.text;
  }
}

// Width is the least number of digits, filled with zeros and not counting the sign: -7 at width 3
// gives "-007". LONG_MIN is an edge of its own, since its magnitude does not fit in a long.
TEST(QStringTest, LoadIntAndBack) {
  struct Case {
    long value;
    int width;
    unsigned int radix;
    char const* text;
  } const cases[] = {
      {0, 0, 10, "0"},
      {42, 0, 10, "42"},
      {-42, 0, 10, "-42"},
      {7, 3, 10, "007"},
      {-7, 3, 10, "-007"},
      {1234, 2, 10, "1234"},
      {255, 0, 16, "ff"},
      {255, 4, 16, "00ff"},
      {5, 0, 2, "101"},
      {LONG_MIN, 0, 10, "-9223372036854775808"},
      {LONG_MAX, 0, 16, "7fffffffffffffff"},
  };
  for (Case const& c : cases) {
    QString text("old");
    text.LoadInt(c.value, c.width, c.radix);
    EXPECT_EQ(text.Str(), c.text);
    long back = 0;
    // Reading the text back in the same radix must give the original value, padding included.
    EXPECT_EQ(text.GetInt(&back, c.radix), 1);
    EXPECT_EQ(back, c.value);
  }
  QString text;
  text.LoadInt(4294967295UL, 0, 10);
  EXPECT_EQ(text.Str(), "4294967295");
  // All bits set must print as sixteen f digits; treated as signed, the value would be -1.
  text.LoadInt(ULONG_MAX, 0, 16);
  EXPECT_EQ(text.Str(), "ffffffffffffffff");
}

// The last three rows hold pairs that differ by 32, just like upper and lower case letters: '@' is
// 64 and '`' is 96. Folding by that bit alone would wrongly make them equal.
TEST(QStringTest, CaseInsensitiveComparisonFoldsAsciiOnly) {
  struct Case {
    char const* left;
    char const* right;
    int sensitiveEqual;
    int insensitiveEqual;
  } const cases[] = {
      {"Backup", "Backup", 1, 1},
      {"Backup", "BACKUP", 0, 1},
      {"backup", "Backup", 0, 1},
      {"Backup", "Backup ", 0, 0},
      {"", "", 1, 1},
      {"", "a", 0, 0},
      {"\xC4", "\xE4", 0, 0},
      {"a@", "A`", 0, 0},
      {"[z", "{Z", 0, 0},
  };
  for (Case const& c : cases) {
    QString left(c.left);
    EXPECT_EQ(left == QString(c.right), c.sensitiveEqual) << c.left << " / " << c.right;
    EXPECT_EQ(left != c.right, !c.sensitiveEqual) << c.left << " / " << c.right;
    // The setting stays on the object, so the case-sensitive checks have to come before this call.
    left.SetCaseSensitive(0);
    EXPECT_EQ(left == QString(c.right), c.insensitiveEqual) << c.left << " / " << c.right;
    EXPECT_EQ(left == c.right, c.insensitiveEqual) << c.left << " / " << c.right;
    EXPECT_EQ(left != c.right, !c.insensitiveEqual) << c.left << " / " << c.right;
  }
  // Only the left operand's setting counts.
  QString insensitive("ABC");
  insensitive.SetCaseSensitive(0);
  // The left operand is a fresh string and therefore case-sensitive, whatever the right one says.
  EXPECT_FALSE(QString("abc") == insensitive);
  EXPECT_TRUE(QString() == static_cast<char const*>(nullptr));
}

// The empty prefix matches any text, even an empty one, and a prefix longer than the text never
// matches.
TEST(QStringTest, StartsWith) {
  struct Case {
    char const* text;
    char const* prefix;
    int sensitive;
    int insensitive;
  } const cases[] = {
      {"Session\tName", "Session\t", 1, 1},
      {"Session", "session", 0, 1},
      {"Sess", "Session", 0, 0},
      {"abc", "", 1, 1},
      {"", "", 1, 1},
      {"abc", "abd", 0, 0},
  };
  for (Case const& c : cases) {
    QString text(c.text);
    EXPECT_EQ(text.StartsWith(c.prefix), c.sensitive) << c.text << " / " << c.prefix;
    text.SetCaseSensitive(0);
    EXPECT_EQ(text.StartsWith(c.prefix), c.insensitive) << c.text << " / " << c.prefix;
  }
}

TEST(QStringTest, CaseSettingSurvivesAssignmentButNotConcatenation) {
  QString name("First");
  name.SetCaseSensitive(0);
  // Assignment replaces the text but keeps the target's own setting; the case-sensitive right side
  // does not override it. The copy constructor below takes the setting over, while concatenation
  // yields a new string with the default.
  name = QString("Second");
  EXPECT_TRUE(name == "SECOND");
  name = "Third";
  EXPECT_TRUE(name == "THIRD");
  QString copy(name);
  EXPECT_EQ(copy.IsCaseSensitive(), 0);
  QString joined = name + "x";
  EXPECT_EQ(joined.IsCaseSensitive(), 1);
  name.Empty();
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(name.IsCaseSensitive(), 0);
}

TEST(QStringTest, FindLeftMidAndIndexAtTheEdges) {
  // Five characters, with tabs at positions 1 and 3 and the last character at 4.
  QString const text("a\tb\tc");
  EXPECT_EQ(text.Find('\t'), 1);
  // The search includes its start position, so continuing after a hit means starting one further
  // on.
  EXPECT_EQ(text.Find('\t', 1), 1);
  EXPECT_EQ(text.Find('\t', 2), 3);
  EXPECT_EQ(text.Find('\t', 4), -1);
  EXPECT_EQ(text.Find('\t', 100), -1);
  EXPECT_EQ(text.Find('x'), -1);

  EXPECT_EQ(text.Left(0).Str(), "");
  EXPECT_EQ(text.Left(3).Str(), "a\tb");
  // Counts past the end are cut to what is there, and a start at or beyond the length gives empty
  // text.
  EXPECT_EQ(text.Left(99).Str(), "a\tb\tc");

  EXPECT_EQ(text.Mid(2).Str(), "b\tc");
  EXPECT_EQ(text.Mid(2, 1).Str(), "b");
  EXPECT_EQ(text.Mid(4, 10).Str(), "c");
  EXPECT_EQ(text.Mid(5).Str(), "");
  EXPECT_EQ(text.Mid(99, 1).Str(), "");
  EXPECT_EQ(text.Mid(0, 0).Str(), "");

  EXPECT_EQ(text[0], 'a');
  EXPECT_EQ(text[4], 'c');
  // Reading at the length or at a negative index gives a NUL instead of touching memory outside
  // the text.
  EXPECT_EQ(text[5], '\0');
  EXPECT_EQ(text[-1], '\0');
}

TEST(QStringTest, BuildingText) {
  // The casts pick the char pointer overload; null acts as empty text in construction, += and +.
  QString text(static_cast<char const*>(nullptr));
  EXPECT_TRUE(text.IsEmpty());
  text += "Session";
  text += '\t';
  text += QString("Name");
  text += static_cast<char const*>(nullptr);
  EXPECT_EQ(text.Str(), "Session\tName");
  EXPECT_EQ(("<" + text + ">").Str(), "<Session\tName>");
  EXPECT_EQ((text + static_cast<char const*>(nullptr)).Str(), "Session\tName");
  // "Session\t" takes up 8 characters, so the source starts at "Name". The bytes must be taken
  // before the old storage is overwritten or released.
  text = text.Text() + 8;  // assignment from a pointer into the string itself
  EXPECT_EQ(text.Str(), "Name");
  // The explicit length keeps the NUL as content. Comparison must not stop there, or this would
  // equal "a".
  QString const embedded("a\0b", 3);
  EXPECT_EQ(embedded.Length(), 3u);
  EXPECT_FALSE(embedded == "a");
}

}  // namespace

TEST(QStringTest, AssignTakesBytesIncludingNulsAndKeepsTheCaseSetting) {
  QString text("an old and rather long text");
  text.SetCaseSensitive(0);
  // The array has no terminator, so Assign has to rely on the size of 3 alone.
  char const bytes[] = {'a', '\0', 'B'};
  text.Assign(bytes, sizeof bytes);
  EXPECT_EQ(text.Str(), std::string(bytes, sizeof bytes));
  EXPECT_EQ(text.IsCaseSensitive(), 0);
  text.Assign(text.Text() + 2, 1);  // from its own bytes
  EXPECT_EQ(text.Str(), "B");
  // A null source empties the string, whatever length is given.
  text.Assign(nullptr, 5);
  EXPECT_TRUE(text.IsEmpty());
}
