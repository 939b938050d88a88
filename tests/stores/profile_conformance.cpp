// The profile store conformance suite: what every QProfile of kjobs promises,
// run unchanged against each store (see profile_conformance.h).
#include "tests/stores/profile_conformance.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Stands in for the value when a read fails, so that comparing it with the expected text reports
// the status number. No test stores a value of this form, so the two cannot be confused.
std::string StatusString(unsigned long status) {
  return "<status " + std::to_string(status) + ">";
}

// A text of n bytes that is not one repeated character.
std::string LongText(std::size_t n, char first) {
  // Cycles through 23 characters starting at first: 'a' gives a to w, '0' gives the 23 characters
  // from '0' to 'F'. Since 4096 is 2 more than a multiple of 23, swapped blocks of that size would
  // show up in a comparison. With n of 0 the result is empty.
  std::string text;
  text.reserve(n);
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(first + i % 23);
  return text;
}

}  // namespace

// GoogleTest finds this overload by argument-dependent lookup and prints a parameter as its name
// instead of dumping the bytes of the struct. It therefore stays outside the unnamed namespace
// above.
void PrintTo(StoreFactory const& factory, std::ostream* os) {
  *os << factory.name;
}

// Supplies the suffix of each parameterized test's name. GoogleTest takes only letters, digits and
// underscores there and wants each suffix once, so a factory's name has to keep to that.
std::string StoreFactoryName(::testing::TestParamInfo<StoreFactory> const& info) {
  return info.param.name;
}

// Prepares a fresh folder, a store made in it and the context ctx_ that the helpers below use.
// GoogleTest skips the test body when this skips or fails fatally, but still calls TearDown.
void ProfileConformance::SetUp() {
  StoreFactory const& factory = GetParam();
  // The check is optional: a factory without the function counts as available, as does one that
  // returns an empty reason. It comes before any folder is made, so a skipped test leaves nothing
  // on disk.
  if (factory.unavailable) {
    std::string reason = factory.unavailable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  char const* base = std::getenv("KJOBS_TEST_TMPDIR");
  // A variable that is set but empty counts as unset; otherwise the folder would be made relative
  // to the current directory.
  std::filesystem::path root = base != nullptr && *base != '\0' ? base : "/tmp";
  ::testing::TestInfo const* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps test programs that run at the same time apart, and the factory and test
  // names keep the tests of one program apart.
  std::string leaf = "profile-" + factory.name + "-" + test->name() + "-" +
                     std::to_string(static_cast<long>(::getpid()));
  // The name of a parameterized test holds a slash before its suffix. Left in, it would make
  // nested folders, and TearDown would remove only the innermost one.
  for (char& c : leaf) {
    if (c == '/') c = '_';
  }
  std::filesystem::path dir = root / leaf;
  std::error_code error;
  // Clears what an earlier run with the same process id may have left. The next call sets error
  // anew, so the assertion below judges only whether the folder could be created.
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  ASSERT_FALSE(error) << "cannot create " << dir << ": " << error.message();
  // Set before the store is made, so that TearDown removes the folder even when the factory gives
  // no store.
  scratch_ = dir.string();
  store_ = factory.make(scratch_);
  ASSERT_NE(nullptr, store_) << "the factory made no store";
  ASSERT_EQ(kProfileOk, store_->GetContext(&ctx_));
}

// Runs after a skipped or failed SetUp too, when there may be no store and no folder. The store is
// let go first, so that it is not still working in the folder while that is removed.
void ProfileConformance::TearDown() {
  store_.reset();
  if (!scratch_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(scratch_, error);
  }
}

// Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. On failure the
// test goes on with context 0, or with whatever the store wrote.
unsigned long ProfileConformance::NewContext() {
  unsigned long context = 0;
  EXPECT_EQ(kProfileOk, store_->GetContext(&context));
  return context;
}

// A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded
// and the test runs on. The same holds for PutList.
void ProfileConformance::Put(QString const& section, QString const& key, QString const& value) {
  ASSERT_EQ(kProfileOk, store_->PutString(section, key, value, ctx_));
}

// The first value starts the list anew and the others are appended, so a list already there is
// replaced as a whole. An empty vector makes no call and leaves an existing list as it was.
void ProfileConformance::PutList(QString const& section, std::vector<std::string> const& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    unsigned long status = i == 0 ? store_->PutFirstListValue(section, values[i], ctx_)
                                  : store_->PutNextListValue(section, values[i], ctx_);
    ASSERT_EQ(kProfileOk, status) << "value " << i;
  }
}

// Starting from -1 makes an output that the store did not write count as "exists", so a check that
// a section is gone fails instead of passing by accident.
bool ProfileConformance::Exists(QString const& section) {
  int exists = -1;
  EXPECT_EQ(kProfileOk, store_->SectionExists(section, &exists, ctx_));
  return exists != 0;
}

// Walks a whole listing and gives the names in the order the store returns them. A section without
// children gives an empty vector; a listing that stops with a status other than kProfileEndOfList
// fails the test but still returns what was read.
std::vector<std::string> ProfileConformance::Children(QString const& prefix) {
  Names names;
  QString name;
  unsigned long cursor = 0;
  unsigned long status = store_->GetFirstSection(prefix, &name, &cursor, ctx_);
  while (status == kProfileOk) {
    names.push_back(name.Str());
    // Leaves the loop with the status still kProfileOk, so the check after it fails where the test
    // would otherwise hang.
    if (names.size() > 100000) break;  // a listing that never ends
    status = store_->GetNextSection(&name, &cursor, ctx_);
  }
  EXPECT_EQ(kProfileEndOfList, status);
  return names;
}

// The counterpart of Children for the value list of one section, with the same limit against an
// endless read. A section without a list gives an empty vector.
std::vector<std::string> ProfileConformance::ListValues(QString const& section) {
  Names values;
  QString value;
  unsigned long cursor = 0;
  unsigned long status = store_->GetFirstListValue(section, &value, &cursor, ctx_);
  while (status == kProfileOk) {
    values.push_back(value.Str());
    if (values.size() > 100000) break;
    status = store_->GetNextListValue(&value, &cursor, ctx_);
  }
  EXPECT_EQ(kProfileEndOfList, status);
  return values;
}

// Folds value and status into one string, so a test can expect either a stored text or, through
// StatusString, a certain failure with a single comparison.
std::string ProfileConformance::Read(QString const& section, QString const& key) {
  QString value;
  unsigned long status = store_->GetString(section, key, &value, ctx_);
  return status == kProfileOk ? value.Str() : StatusString(status);
}

// ---- Strings -----------------------------------------------------------------

TEST_P(ProfileConformance, StringsAreStoredAndFoundExactly) {
  struct Case {
    char const* label;
    std::string section, key, value;
  };
  // The awkward cases aim at stores that build queries or files: quotes and SQL text, the LIKE
  // wildcards % and _, the tab that otherwise separates section levels, and a leading \x, which
  // PostgreSQL reads as hex input for bytea. The bytes \xff\xfe\x80 are not valid UTF-8, so values
  // have to be kept as bytes.
  std::vector<Case> const cases = {
      {"plain", "Session\tWeekly", "Operation", "Backup"},
      {"empty value", "Session\tWeekly", "Rotation Set", ""},
      {"quotes", "Session\tHe said \"it's\"", "Key \"q\" 'x'", "'; DROP TABLE profile; --"},
      {"percent and underscore", "50%_off\ta_b", "100%", "_%_"},
      {"tabs and newlines in keys and values", "T\tU", "k\tk", "v\tv\r\n"},
      {"backslashes", "Back\\slash", "c:\\dir", "\\x\\\\"},
      {"bytes above 127", "Caf\xe9", "na\xefve", "\xff\xfe\x80"},
      {"kilobytes", LongText(4096, 'A'), LongText(2048, 'a'), LongText(65536, '0')},
  };
  // Everything is written before anything is read, so a case that overwrites another one is
  // noticed. The first two cases share a section and differ only in the key.
  for (Case const& c : cases) Put(c.section, c.key, c.value);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.value, Read(c.section, c.key));
  }
  EXPECT_EQ(kProfileOk, store().Flush());
}

TEST_P(ProfileConformance, AWriteReplacesOnlyItsOwnKey) {
  Put("S", "First", "1");
  Put("S", "Second", "2");
  Put("S\tChild", "First", "child");
  Put("S", "First", "one");
  EXPECT_EQ("one", Read("S", "First"));
  EXPECT_EQ("2", Read("S", "Second"));
  EXPECT_EQ("child", Read("S\tChild", "First"));
  // Numbers and strings share one set of keys: PutLong replaces the text "2" under the same key,
  // and GetString then reads "22".
  ASSERT_EQ(kProfileOk, store().PutLong("S", "Second", 22, 10, ctx_));
  EXPECT_EQ("22", Read("S", "Second"));
  EXPECT_EQ("one", Read("S", "First"));
}

TEST_P(ProfileConformance, MissingKeysAndSectionsLeaveOutputsUnchanged) {
  Put("S", "Present", "1");
  // Three ways to be absent: a section that exists but lacks the key, a top section that does not
  // exist, and a missing section below an existing one. The status is the same for all three.
  for (char const* section : {"S", "Missing", "S\tMissing"}) {
    SCOPED_TRACE(section);
    // Each output starts with a value the store would not produce by itself, so any write on the
    // failure path shows, even a reset to zero or to an empty text.
    QString text("keep");
    long number = -7;
    unsigned short small = 7;
    int flag = 7;
    EXPECT_EQ(kProfileNotFound, store().GetString(section, "Absent", &text, ctx_));
    EXPECT_EQ(kProfileNotFound, store().GetLong(section, "Absent", &number, 10, ctx_));
    EXPECT_EQ(kProfileNotFound, store().GetUShort(section, "Absent", &small, 16, ctx_));
    EXPECT_EQ(kProfileNotFound, store().GetBool(section, "Absent", &flag, ctx_));
    EXPECT_EQ("keep", text.Str());
    EXPECT_EQ(-7, number);
    EXPECT_EQ(7, small);
    EXPECT_EQ(7, flag);
  }
}

// ---- Numbers -----------------------------------------------------------------

TEST_P(ProfileConformance, NumbersAreWrittenAsTextInTheirRadix) {
  struct Case {
    long value;
    unsigned int radix;
    char const* text;
  };
  // Hexadecimal is written as sign and magnitude in small letters, not as two's complement: -255
  // becomes "-ff". LONG_MIN is the hard case, since its magnitude, 8000000000000000 in hex, does
  // not fit a long and plain negation would overflow. The texts for the limits presume a 64-bit
  // long.
  Case const cases[] = {
      {0, 10, "0"},
      {42, 10, "42"},
      {-42, 10, "-42"},
      {255, 16, "ff"},
      {-255, 16, "-ff"},
      {0x100, 16, "100"},
      {LONG_MAX, 10, "9223372036854775807"},
      {LONG_MIN, 10, "-9223372036854775808"},
      {LONG_MAX, 16, "7fffffffffffffff"},
      {LONG_MIN, 16, "-8000000000000000"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(kProfileOk, store().PutLong("N", "Value", c.value, c.radix, ctx_));
    EXPECT_EQ(c.text, Read("N", "Value"));
    // Starts from a number other than the expected one, so a GetLong that reports success without
    // writing is caught: 1 when 0 is expected, else 0.
    long back = c.value == 0 ? 1 : 0;
    EXPECT_EQ(kProfileOk, store().GetLong("N", "Value", &back, c.radix, ctx_));
    EXPECT_EQ(c.value, back);
  }
}

TEST_P(ProfileConformance, GetLongReadsOnlyNumbersOfItsRadix) {
  struct Case {
    char const* text;
    unsigned int radix;
    unsigned long status;
    long value;  // when the status is 0
  };
  // The whole text must be a number. Several refused texts are ones strtol would take: it skips
  // the leading space of " 1" and accepts the prefix of "0x10" in radix 16. The last three lie one
  // beyond the range of a 64-bit long; 8000000000000000 in hex is refused although the same digits
  // with a minus sign are LONG_MIN.
  Case const cases[] = {
      {"17", 10, kProfileOk, 17},
      {"-17", 10, kProfileOk, -17},
      {"007", 10, kProfileOk, 7},
      {"-0", 10, kProfileOk, 0},
      {"10", 16, kProfileOk, 16},
      {"FF", 16, kProfileOk, 255},
      {"-Ff", 16, kProfileOk, -255},
      {"ff", 10, kProfileBadValue, 0},
      {"12x", 10, kProfileBadValue, 0},
      {"1.5", 10, kProfileBadValue, 0},
      {"", 10, kProfileBadValue, 0},
      {"-", 10, kProfileBadValue, 0},
      {" 1", 10, kProfileBadValue, 0},
      {"1 ", 10, kProfileBadValue, 0},
      {"0x10", 16, kProfileBadValue, 0},
      {"g", 16, kProfileBadValue, 0},
      {"9223372036854775808", 10, kProfileBadValue, 0},
      {"-9223372036854775809", 10, kProfileBadValue, 0},
      {"8000000000000000", 16, kProfileBadValue, 0},
  };
  for (Case const& c : cases) {
    // The quotes in the trace make an empty text and the blanks in " 1" and "1 " visible in a
    // failure message.
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" radix " << c.radix);
    Put("N", "Text", c.text);
    // On a refused text the output must still hold this number, so the value column of such a case
    // is not used.
    long const sentinel = 123456789;
    long value = sentinel;
    EXPECT_EQ(c.status, store().GetLong("N", "Text", &value, c.radix, ctx_));
    EXPECT_EQ(c.status == kProfileOk ? c.value : sentinel, value);
  }
}

TEST_P(ProfileConformance, GetUShortReadsOnlySixteenBitNumbers) {
  struct Case {
    char const* text;
    unsigned int radix;
    unsigned long status;
    unsigned short value;
  };
  // 65535 and ffff are the largest values that fit, 65536 and hex 10000 the first that do not.
  // "-1" must not wrap round to 65535, and the twenty nines exceed even 64 bits, so the range has
  // to be checked before the number is narrowed.
  Case const cases[] = {
      {"0", 10, kProfileOk, 0},           {"65535", 10, kProfileOk, 65535},
      {"ffff", 16, kProfileOk, 0xffff},   {"1A", 16, kProfileOk, 0x1a},
      {"65536", 10, kProfileBadValue, 0}, {"10000", 16, kProfileBadValue, 0},
      {"-1", 10, kProfileBadValue, 0},    {"99999999999999999999", 10, kProfileBadValue, 0},
      {"abc", 10, kProfileBadValue, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" radix " << c.radix);
    Put("N", "Text", c.text);
    unsigned short const sentinel = 4242;
    unsigned short value = sentinel;
    EXPECT_EQ(c.status, store().GetUShort("N", "Text", &value, c.radix, ctx_));
    EXPECT_EQ(c.status == kProfileOk ? c.value : sentinel, value);
  }
}

TEST_P(ProfileConformance, GetBoolIsFalseOnlyForZero) {
  struct Case {
    char const* text;
    unsigned long status;
    bool value;
  };
  // The text is read as a decimal number and any number other than zero is true, so "2" and "-1"
  // are true while "00" and "-0" are false. "ff" is refused because there is no radix to ask for,
  // and words such as "yes" are not understood.
  Case const cases[] = {
      {"0", kProfileOk, false},         {"00", kProfileOk, false},
      {"-0", kProfileOk, false},        {"1", kProfileOk, true},
      {"2", kProfileOk, true},          {"-1", kProfileOk, true},
      {"yes", kProfileBadValue, false}, {"", kProfileBadValue, false},
      {"ff", kProfileBadValue, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    Put("N", "Flag", c.text);
    // Start from the opposite of the answer, so that an untouched output fails.
    int const start = c.status == kProfileOk ? !c.value : 7;
    int flag = start;
    EXPECT_EQ(c.status, store().GetBool("N", "Flag", &flag, ctx_));
    // Any nonzero flag passes for true, since only flag != 0 is compared. A refused text must
    // leave the 7 in place.
    if (c.status == kProfileOk) {
      EXPECT_EQ(c.value, flag != 0);
    } else {
      EXPECT_EQ(start, flag);
    }
  }
}

TEST_P(ProfileConformance, OnlyRadixTenAndSixteenAreAccepted) {
  // The digits "10" are valid in each radix tried below, so a refusal can only come from the radix
  // itself. strtol would accept all four, 0 standing for detection by prefix.
  Put("N", "Value", "10");
  for (unsigned int radix : {0u, 2u, 8u, 36u}) {
    SCOPED_TRACE(radix);
    EXPECT_EQ(kProfileBadArgument, store().PutLong("N", "Other", 5, radix, ctx_));
    long number = -1;
    unsigned short small = 1;
    EXPECT_EQ(kProfileBadArgument, store().GetLong("N", "Value", &number, radix, ctx_));
    EXPECT_EQ(kProfileBadArgument, store().GetUShort("N", "Value", &small, radix, ctx_));
    EXPECT_EQ(-1, number);
    EXPECT_EQ(1, small);
  }
  // A refused PutLong must not have created the key on its way to the error.
  EXPECT_EQ(StatusString(kProfileNotFound), Read("N", "Other"));
}

// ---- Names -------------------------------------------------------------------

TEST_P(ProfileConformance, NamesIgnoreLetterCaseAndKeepTheFirstCase) {
  // The second write finds the same section and key, replaces the value and leaves the spelling of
  // the first write. That is why the listings below give "Session" and "Weekly" although the later
  // call used other letters.
  Put("Session\tWeekly", "Backup Type", "1");
  Put("SESSION\tweekly", "BACKUP TYPE", "2");
  EXPECT_EQ("2", Read("session\tWEEKLY", "backup type"));
  EXPECT_EQ(Names{"Session"}, Children(""));
  EXPECT_EQ(Names{"Weekly"}, Children("sEsSiOn"));

  // Only ASCII letters fold: these are two sections and two keys.
  Put("Caf\xe9", "\xe9t\xe9", "lower");
  // In Latin-1 the bytes \xe9 and \xc9 are the small and capital form of one letter, so folding by
  // locale would merge the two sections. The reads below change only the ASCII letters around
  // them.
  Put("CAF\xc9", "\xc9T\xc9", "upper");
  EXPECT_EQ("lower", Read("caf\xe9", "\xe9T\xe9"));
  EXPECT_EQ("upper", Read("caf\xc9", "\xc9t\xc9"));
  // The section is that of "lower" but the key has the bytes of "upper", so nothing matches:
  // folding is as strict for keys as for sections.
  EXPECT_EQ(StatusString(kProfileNotFound), Read("caf\xe9", "\xc9t\xc9"));
}

TEST_P(ProfileConformance, ASectionExistsWhileItOrOneBelowHoldsSomething) {
  Put("A\tB\tC", "Key", "v");
  PutList("L\tM", {"x"});
  // A key with an empty value still counts as something held, so section E exists.
  Put("E", "Empty", "");
  struct Case {
    char const* section;
    bool exists;
  };
  // "A" and "a\tb" exist only through the key further down. "B" is a level below A and not a top
  // section, "A\tB\t" names an empty level below B, and "AB" merely looks like A and B without the
  // tab.
  Case const cases[] = {
      {"A", true},     {"a\tb", true}, {"A\tB\tC", true}, {"A\tB\tC\tD", false},
      {"A\tC", false}, {"B", false},   {"A\tB\t", false}, {"L", true},
      {"L\tM", true},  {"E", true},    {"AB", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(c.exists, Exists(c.section));
  }
  // Removes the only thing held in the whole branch. Sections have no existence of their own, so
  // all three levels vanish with the key.
  ASSERT_EQ(kProfileOk, store().DeleteKey("A\tB\tC", "Key", ctx_));
  for (char const* gone : {"A", "A\tB", "A\tB\tC"}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(Exists(gone));
  }
}

// ---- Listings ----------------------------------------------------------------

TEST_P(ProfileConformance, ListingGivesEachChildOnceInCreationOrder) {
  // The children come into being in different ways: by a key of their own, through a section
  // below, or by a value list. Each one takes its place in the order at that first write.
  Put("P\tZeta", "k", "1");
  Put("P\talpha\tDeep", "k", "1");  // alpha exists only through Deep
  Put("P\tMid", "k", "1");
  PutList("P\tList", {"x"});
  Put("P\tZETA", "k", "2");  // rewriting a child does not move it
  Put("P", "Own", "1");
  // "PX" begins with the same letter as "P" but is another top section, so it must not show among
  // P's children. Likewise the key "Own" above is no child.
  Put("PX\tOther", "k", "1");
  Put("Q", "k", "1");
  EXPECT_EQ((Names{"Zeta", "alpha", "Mid", "List"}), Children("P"));
  EXPECT_EQ(Names{"Deep"}, Children("p\tALPHA"));
  // An empty prefix lists the top sections.
  EXPECT_EQ((Names{"P", "PX", "Q"}), Children(""));
}

TEST_P(ProfileConformance, ListingPrefixesAreNamesNotPatterns) {
  // _ and % are wildcards of SQL LIKE. Used as a pattern, "a_c" would also match "abc" and "50%"
  // would also match "500", which is why each such section has a neighbour with a child of another
  // name.
  Put("a_c\tunderscore", "k", "1");
  Put("abc\tletters", "k", "1");
  Put("50%\tpercent", "k", "1");
  Put("500\tdigits", "k", "1");
  Put("it's\tquote", "k", "1");
  EXPECT_EQ(Names{"underscore"}, Children("A_C"));
  EXPECT_EQ(Names{"percent"}, Children("50%"));
  EXPECT_EQ(Names{"quote"}, Children("it's"));
  EXPECT_EQ(Names{}, Children("a%"));
  // Only whole levels match: "a" is the beginning of "a_c" and "abc" but no section itself, so it
  // has no children.
  EXPECT_EQ(Names{}, Children("a"));
  EXPECT_EQ(Names{}, Children("5"));
}

TEST_P(ProfileConformance, AnEmptyListingEndsAtOnceAndLeavesItsOutputs) {
  Put("Leaf", "k", "1");
  // "Leaf" exists but has only a key, the other two do not exist. The listing treats them alike:
  // the first call already gives kProfileEndOfList, not kProfileNotFound.
  for (char const* prefix : {"Nothing", "Leaf", "Leaf\tBelow"}) {
    SCOPED_TRACE(prefix);
    QString name("keep");
    unsigned long cursor = 99;
    EXPECT_EQ(kProfileEndOfList, store().GetFirstSection(prefix, &name, &cursor, ctx_));
    EXPECT_EQ("keep", name.Str());
    EXPECT_EQ(99ul, cursor);
  }
}

TEST_P(ProfileConformance, ListingSurvivesWorkOnTheSectionJustGiven) {
  using Action = std::function<void(ProfileConformance&, std::string const& section)>;
  // An action gets the fixture and the full name of the section that the running listing has just
  // given. It runs before the next name is asked for.
  struct Case {
    char const* label;
    Action act;
  };
  std::vector<Case> const cases = {
      {"read its keys, lists and children",
       [](ProfileConformance& t, std::string const& s) {
         EXPECT_EQ("v", t.Read(s, "Key"));
         EXPECT_EQ((Names{"a", "b"}), t.ListValues(s + "\tWhen"));
         EXPECT_EQ(Names{"When"}, t.Children(s));
       }},
      {"write keys to it",
       [](ProfileConformance& t, std::string const& s) {
         t.Put(s, "New", "n");
         EXPECT_EQ(kProfileOk, t.store().PutLong(s, "Key", 5, 16, t.ctx_));
       }},
      {"write a list below it",
       [](ProfileConformance& t, std::string const& s) {
         t.PutList(s + "\tWhen", {"c", "d", "e"});
         t.PutList(s + "\tRelationships", {"r"});
       }},
      {"delete it",
       [](ProfileConformance& t, std::string const& s) {
         EXPECT_EQ(kProfileOk, t.store().DeleteSection(s, t.ctx_));
       }},
      {"rename it in place",
       [](ProfileConformance& t, std::string const& s) {
         EXPECT_EQ(kProfileOk, t.store().RenameSection(s, s + " renamed", t.ctx_));
       }},
      {"delete the one given before it",
       [](ProfileConformance& t, std::string const& s) {
         // Works out the previous sibling from the last digit: for "S5\tc2" it deletes "S5\tc1".
         // Nothing comes before c0, so the first call does nothing.
         char last = s.back();
         if (last == '0') return;
         std::string before = s.substr(0, s.size() - 1) + static_cast<char>(last - 1);
         EXPECT_EQ(kProfileOk, t.store().DeleteSection(before, t.ctx_));
       }},
      {"delete one of its keys",
       [](ProfileConformance& t, std::string const& s) {
         // The section outlives the loss of its only key, because the list in its "When" child
         // still holds values.
         EXPECT_EQ(kProfileOk, t.store().DeleteKey(s, "Key", t.ctx_));
       }},
  };
  Names const children = {"c0", "c1", "c2", "c3", "c4"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    // Every case works below a top section of its own, S0, S1 and so on, so what one action
    // deletes or renames cannot affect the next case.
    std::string const prefix = "S" + std::to_string(i);
    for (std::string const& child : children) {
      Put(prefix + "\t" + child, "Key", "v");
      PutList(prefix + "\t" + child + "\tWhen", {"a", "b"});
    }
    Names seen;
    QString name;
    unsigned long cursor = 0;
    unsigned long status = store().GetFirstSection(prefix.c_str(), &name, &cursor, ctx_);
    // Lets at most one name more than the five children through. A store that repeats a name, for
    // instance a renamed section under its new name, then fails the comparison instead of looping
    // on.
    while (status == kProfileOk && seen.size() <= children.size()) {
      seen.push_back(name.Str());
      cases[i].act(*this, prefix + "\t" + name.Str());
      status = store().GetNextSection(&name, &cursor, ctx_);
    }
    EXPECT_EQ(kProfileEndOfList, status);
    EXPECT_EQ(children, seen);
  }
}

TEST_P(ProfileConformance, ListingsAndListReadsInterleave) {
  // The way a schedule is loaded, with a second listing running beside it.
  for (char const* event : {"1", "2", "3"}) {
    std::string section = std::string("Schedule\t") + event;
    Put(section, "Description", event);
    PutList(section + "\tWhen", {std::string("w") + event, "x"});
  }
  Put("Session\tA", "Operation", "Backup");
  Put("Session\tB", "Operation", "Restore");

  // Up to three cursors are open at once: events, sessions, and the value list of the current
  // event. Each has a variable of its own, and the store must not let one move another.
  Names events, sessions, texts;
  QString event, session;
  unsigned long eventCursor = 0, sessionCursor = 0;
  unsigned long eventStatus = store().GetFirstSection("Schedule", &event, &eventCursor, ctx_);
  unsigned long sessionStatus = store().GetFirstSection("Session", &session, &sessionCursor, ctx_);
  while (eventStatus == kProfileOk && events.size() < 10) {
    events.push_back(event.Str());
    QString section = QString("Schedule\t") + event;
    QString text;
    unsigned long listCursor = 0;
    unsigned long status = store().GetFirstListValue(section + "\tWhen", &text, &listCursor, ctx_);
    while (status == kProfileOk && texts.size() < 20) {
      texts.push_back(text.Str());
      // The session listing moves one step for each list value read: A is taken at "w1", B at the
      // "x" after it. The step after B gives the end, and from then on the cursor is left alone,
      // since using an ended one is an error.
      if (sessionStatus == kProfileOk) {
        sessions.push_back(session.Str());
        sessionStatus = store().GetNextSection(&session, &sessionCursor, ctx_);
      }
      // A plain read of a key between two steps must not disturb the open cursors either.
      EXPECT_EQ(event.Str(), Read(section, "Description"));
      status = store().GetNextListValue(&text, &listCursor, ctx_);
    }
    EXPECT_EQ(kProfileEndOfList, status);
    eventStatus = store().GetNextSection(&event, &eventCursor, ctx_);
  }
  EXPECT_EQ(kProfileEndOfList, eventStatus);
  EXPECT_EQ(kProfileEndOfList, sessionStatus);
  EXPECT_EQ((Names{"1", "2", "3"}), events);
  EXPECT_EQ((Names{"w1", "x", "w2", "x", "w3", "x"}), texts);
  EXPECT_EQ((Names{"A", "B"}), sessions);
}

TEST_P(ProfileConformance, AnEndedCursorIsRefused) {
  Put("P\ta", "k", "1");
  PutList("L", {"x"});
  QString name, value;
  unsigned long sections = 0, values = 0;
  ASSERT_EQ(kProfileOk, store().GetFirstSection("P", &name, &sections, ctx_));
  // Reaching the end closes the cursor. The test keeps the variable to use it once more below.
  EXPECT_EQ(kProfileEndOfList, store().GetNextSection(&name, &sections, ctx_));
  ASSERT_EQ(kProfileOk, store().GetFirstListValue("L", &value, &values, ctx_));
  EXPECT_EQ(kProfileEndOfList, store().GetNextListValue(&value, &values, ctx_));

  name = "keep";
  value = "keep";
  // A further step gives kProfileBadCursor and not a second kProfileEndOfList, so a caller that
  // reads on past the end gets an error.
  EXPECT_EQ(kProfileBadCursor, store().GetNextSection(&name, &sections, ctx_));
  EXPECT_EQ(kProfileBadCursor, store().GetNextListValue(&value, &values, ctx_));
  EXPECT_EQ("keep", name.Str());
  EXPECT_EQ("keep", value.Str());
}

TEST_P(ProfileConformance, AbandonedListingsDoNotStopNewOnes) {
  Put("P\ta", "k", "1");
  Put("P\tb", "k", "1");
  PutList("L", {"x", "y"});
  // Opens 200000 cursors in one context and reads none to its end, as callers do that stop at the
  // first match. Both P and L hold two entries, so no cursor ends by itself, and the store has to
  // reclaim them on its own.
  for (int i = 0; i < 100000; ++i) {
    QString name, value;
    unsigned long cursor = 0;
    ASSERT_EQ(kProfileOk, store().GetFirstSection("P", &name, &cursor, ctx_)) << i;
    ASSERT_EQ(kProfileOk, store().GetFirstListValue("L", &value, &cursor, ctx_)) << i;
  }
  EXPECT_EQ((Names{"a", "b"}), Children("P"));
  EXPECT_EQ((Names{"x", "y"}), ListValues("L"));
}

TEST_P(ProfileConformance, AFullStoreClosesItsOldestCursorNotItsNewest) {
  Put("P\ta", "k", "1");
  Put("P\tb", "k", "1");
  // 16 open listings in each of 256 contexts fill the store; the first
  // context's first listing is the oldest of all.
  constexpr int kContexts = 4096 / 16;
  // ctx_ goes first, so its listings are opened before those of the 255 other contexts.
  std::vector<unsigned long> contexts = {ctx_};
  while (contexts.size() < kContexts) contexts.push_back(NewContext());
  std::vector<unsigned long> first(16);
  QString name;
  for (unsigned long context : contexts) {
    for (unsigned long& cursor : first) {
      // Only the cursors of ctx_ are kept in first. For the other contexts the vector merely
      // counts to 16, and copying their cursors into it would overwrite the ones checked below.
      unsigned long opened = 0;
      ASSERT_EQ(kProfileOk, store().GetFirstSection("P", &name, &opened, context));
      if (context == ctx_) cursor = opened;
    }
  }
  unsigned long const late = NewContext();
  unsigned long newest = 0;
  // This is opening number 4097, one more than 256 times 16, in a context that has none yet.
  ASSERT_EQ(kProfileOk, store().GetFirstSection("P", &name, &newest, late));
  // The store made room by closing the oldest cursor, first[0], though it belongs to another
  // context. The next one, first[1], and the newest must both go on to the second child, "b", so
  // exactly the oldest was given up.
  EXPECT_EQ(kProfileBadCursor, store().GetNextSection(&name, &first[0], ctx_));
  EXPECT_EQ(kProfileOk, store().GetNextSection(&name, &first[1], ctx_));
  EXPECT_EQ("b", name.Str());
  EXPECT_EQ(kProfileOk, store().GetNextSection(&name, &newest, late));
  EXPECT_EQ("b", name.Str());
}

// ---- Value lists -------------------------------------------------------------

TEST_P(ProfileConformance, ValueListsKeepTheirOrderAndStartAnew) {
  // The empty string in second place must not be taken for the end of the list, and the tab must
  // not split a value in two.
  Names const values = {"a", "", "b\tc", "\"quoted\" 'x'", "100%_", LongText(10240, 'a')};
  PutList("S\tSel", values);
  EXPECT_EQ(values, ListValues("S\tSel"));

  // One call in other letter case replaces all six values; none of the old ones may remain behind
  // the new one.
  ASSERT_EQ(kProfileOk, store().PutFirstListValue("s\tsel", "x", ctx_));
  EXPECT_EQ(Names{"x"}, ListValues("S\tSel"));

  // PutNextListValue on a section without a list starts one.
  ASSERT_EQ(kProfileOk, store().PutNextListValue("S\tNew", "y", ctx_));
  ASSERT_EQ(kProfileOk, store().PutNextListValue("S\tNew", "z", ctx_));
  EXPECT_EQ((Names{"y", "z"}), ListValues("S\tNew"));

  Names many;
  // A thousand numbers as text reveal a store that sorts by text instead of by position: "10"
  // would then come before "2".
  for (int i = 0; i < 1000; ++i) many.push_back(std::to_string(i));
  PutList("S\tMany", many);
  EXPECT_EQ(many, ListValues("S\tMany"));
}

TEST_P(ProfileConformance, ListsKeysAndChildrenOfASectionAreApart) {
  // One section holds keys, a value list and a child at once. The key "Other" is written after the
  // lists to show that it neither ends nor joins them.
  Put("S", "Key", "v");
  PutList("S", {"p", "q"});
  PutList("S\tChild", {"c"});
  Put("S", "Other", "w");
  EXPECT_EQ((Names{"p", "q"}), ListValues("S"));
  EXPECT_EQ(Names{"c"}, ListValues("S\tChild"));
  EXPECT_EQ("v", Read("S", "Key"));

  PutList("S", {"r"});  // the section's one list is replaced, keys stay
  EXPECT_EQ(Names{"r"}, ListValues("S"));
  EXPECT_EQ("w", Read("S", "Other"));
  EXPECT_EQ(Names{"c"}, ListValues("S\tChild"));
}

TEST_P(ProfileConformance, AnEmptyListReadEndsAtOnceAndLeavesItsOutputs) {
  Put("KeysOnly", "k", "1");
  PutList("Parent\tChild", {"x"});
  // A missing section, one with keys but no list, and one whose child alone has a list. The last
  // must not hand out the child's values as its own.
  for (char const* section : {"Missing", "KeysOnly", "Parent"}) {
    SCOPED_TRACE(section);
    QString value("keep");
    unsigned long cursor = 99;
    EXPECT_EQ(kProfileEndOfList, store().GetFirstListValue(section, &value, &cursor, ctx_));
    EXPECT_EQ("keep", value.Str());
    EXPECT_EQ(99ul, cursor);
  }
}

TEST_P(ProfileConformance, WritesBetweenListReadsDoNotDisturbThem) {
  PutList("S", {"1", "2", "3"});
  QString value;
  unsigned long cursor = 0;
  Names seen;
  unsigned long status = store().GetFirstListValue("S", &value, &cursor, ctx_);
  // The counter bounds a read that does not end and also names the keys: three values give Key0,
  // Key1 and Key2 with 0, 100 and 200 bytes, written to the very section whose list is being read.
  for (int i = 0; status == kProfileOk && i < 10; ++i) {
    seen.push_back(value.Str());
    Put("S", "Key" + std::to_string(i), LongText(100 * i, 'k'));
    Put("S\tBelow", "k", "1");
    status = store().GetNextListValue(&value, &cursor, ctx_);
  }
  EXPECT_EQ(kProfileEndOfList, status);
  EXPECT_EQ((Names{"1", "2", "3"}), seen);
}

// ---- Deleting ----------------------------------------------------------------

TEST_P(ProfileConformance, DeleteSectionRemovesTheSubtreeOnly) {
  // Besides the subtree of A\tB there are neighbours that a careless match by text would catch:
  // "A\tBC" and "A\tB_" begin with the same characters, and "AB" differs only by the missing tab.
  Put("A", "Own", "1");
  Put("A\tB", "k", "1");
  PutList("A\tB\tWhen", {"w"});
  Put("A\tB\tC\tD", "k", "1");
  Put("A\tBC", "k", "1");
  Put("A\tB_", "k", "1");
  Put("AB\tx", "k", "1");
  ASSERT_EQ(kProfileOk, store().DeleteSection("a\tb", ctx_));

  for (char const* gone : {"A\tB", "A\tB\tWhen", "A\tB\tC", "A\tB\tC\tD"}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(Exists(gone));
  }
  EXPECT_EQ(Names{}, ListValues("A\tB\tWhen"));
  EXPECT_EQ("1", Read("A", "Own"));
  EXPECT_EQ((Names{"BC", "B_"}), Children("A"));
  EXPECT_TRUE(Exists("AB\tx"));

  // Written again, it is a new section: last in the listing.
  Put("A\tB", "k", "2");
  // B was the first child of A before the deletion. Its old place is not remembered, and neither
  // "When" nor "C" comes back with it.
  EXPECT_EQ((Names{"BC", "B_", "B"}), Children("A"));
  EXPECT_EQ(Names{}, Children("A\tB"));

  // The status is the same whether the parent exists or not.
  EXPECT_EQ(kProfileNotFound, store().DeleteSection("A\tMissing", ctx_));
  EXPECT_EQ(kProfileNotFound, store().DeleteSection("Missing", ctx_));
}

TEST_P(ProfileConformance, DeleteKeyRemovesOneKey) {
  Put("S", "Gone", "1");
  Put("S", "Kept", "2");
  ASSERT_EQ(kProfileOk, store().DeleteKey("s", "GONE", ctx_));
  EXPECT_EQ(StatusString(kProfileNotFound), Read("S", "Gone"));
  EXPECT_EQ("2", Read("S", "Kept"));
  // The key is already gone and the section lives on through "Kept"; a second delete reports that
  // instead of succeeding quietly.
  EXPECT_EQ(kProfileNotFound, store().DeleteKey("S", "Gone", ctx_));
  EXPECT_EQ(kProfileNotFound, store().DeleteKey("Missing", "Kept", ctx_));
}

// ---- Renaming ----------------------------------------------------------------

TEST_P(ProfileConformance, RenameMovesTheWholeSubtree) {
  Put("Session\tOld", "Operation", "Backup");
  PutList("Session\tOld\tSelection Set", {"a", "b"});
  Put("Session\tOld\tSME Options\t0001", "k", "v");
  // "Old Two" starts with the name being renamed, so a replacement by text prefix would damage it.
  Put("Session\tOld Two", "k", "2");
  ASSERT_EQ(kProfileOk, store().RenameSection("session\told", "Session\tNew", ctx_));

  EXPECT_FALSE(Exists("Session\tOld"));
  EXPECT_FALSE(Exists("Session\tOld\tSelection Set"));
  EXPECT_EQ("Backup", Read("Session\tNew", "Operation"));
  EXPECT_EQ((Names{"a", "b"}), ListValues("Session\tNew\tSelection Set"));
  EXPECT_EQ("v", Read("Session\tNew\tSME Options\t0001", "k"));
  // The children keep their order under the new name, and "New" takes the place "Old" had before
  // "Old Two".
  EXPECT_EQ((Names{"Selection Set", "SME Options"}), Children("Session\tNew"));
  EXPECT_EQ("2", Read("Session\tOld Two", "k"));
  EXPECT_EQ((Names{"New", "Old Two"}), Children("Session"));
}

TEST_P(ProfileConformance, RenameRefusesAndChangesNothing) {
  // The data is set up once for all cases. That works because each refusal must leave it
  // untouched, which the checks in the loop confirm after every call.
  Put("S\tA", "k", "a");
  PutList("S\tA", {"la"});
  Put("S\tA\tChild", "k", "c");
  Put("S\tB", "k", "b");
  struct Case {
    char const* label;
    char const* from;
    char const* to;
    unsigned long status;
  };
  // Targets are compared without regard to letter case. "S" counts as existing though it holds
  // nothing itself, only sections below. A target below the source is a bad argument, since the
  // section would have to move into itself.
  Case const cases[] = {
      {"missing source", "S\tNone", "S\tX", kProfileNotFound},
      {"target exists", "S\tA", "S\tB", kProfileExists},
      {"target exists in other case", "S\tA", "s\tb", kProfileExists},
      {"target exists through a section below", "S\tB", "S\tA", kProfileExists},
      {"target is the parent", "S\tA", "S", kProfileExists},
      {"target below the source", "S\tA", "S\tA\tChild\tX", kProfileBadArgument},
      {"target below the source in other case", "S\tA", "s\ta\tNew", kProfileBadArgument},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status, store().RenameSection(c.from, c.to, ctx_));
    EXPECT_EQ("a", Read("S\tA", "k"));
    EXPECT_EQ(Names{"la"}, ListValues("S\tA"));
    EXPECT_EQ("c", Read("S\tA\tChild", "k"));
    EXPECT_EQ("b", Read("S\tB", "k"));
    EXPECT_EQ((Names{"A", "B"}), Children("S"));
    EXPECT_EQ(Names{"Child"}, Children("S\tA"));
    EXPECT_FALSE(Exists("S\tX"));
  }
}

TEST_P(ProfileConformance, RenameInOtherCaseChangesOnlyTheCase) {
  Put("S\tfirst", "k", "1");
  PutList("S\tfirst\tWhen", {"w"});
  Put("S\tsecond", "k", "2");
  // By the folding rule source and target are the same section, so this must not be refused with
  // kProfileExists. The section keeps its place before "second", and the list below it stays
  // reachable.
  ASSERT_EQ(kProfileOk, store().RenameSection("S\tfirst", "S\tFIRST", ctx_));
  EXPECT_EQ((Names{"FIRST", "second"}), Children("S"));
  EXPECT_EQ("1", Read("s\tfirst", "k"));
  EXPECT_EQ(Names{"w"}, ListValues("S\tFirst\tWhen"));

  // A rename to exactly the same name succeeds and changes nothing.
  ASSERT_EQ(kProfileOk, store().RenameSection("S\tsecond", "S\tsecond", ctx_));
  EXPECT_EQ((Names{"FIRST", "second"}), Children("S"));
  EXPECT_EQ("2", Read("S\tsecond", "k"));
}

TEST_P(ProfileConformance, RenameKeepsThePlaceOrMovesToAnotherParent) {
  // Each section stores its original name as its value, so a later read tells which one has moved:
  // "T\tDeep\ta" still answers "S\ta".
  for (char const* child : {"S\ta", "S\tb", "S\tc"}) Put(child, "k", child);
  ASSERT_EQ(kProfileOk, store().RenameSection("S\tb", "S\tB2", ctx_));
  EXPECT_EQ((Names{"a", "B2", "c"}), Children("S"));

  // The parents "T" and "T\tDeep" did not exist; they come into being with the section that moves
  // below them.
  ASSERT_EQ(kProfileOk, store().RenameSection("S\ta", "T\tDeep\ta", ctx_));
  EXPECT_EQ((Names{"B2", "c"}), Children("S"));
  EXPECT_EQ(Names{"a"}, Children("T\tDeep"));
  EXPECT_EQ("S\ta", Read("T\tDeep\ta", "k"));

  // Into a parent that has children: last there, and removable like any other.
  for (char const* child : {"U\tp", "U\tq"}) Put(child, "k", child);
  ASSERT_EQ(kProfileOk, store().RenameSection("S\tc", "U\tc", ctx_));
  EXPECT_EQ((Names{"p", "q", "c"}), Children("U"));
  ASSERT_EQ(kProfileOk, store().DeleteSection("U\tc", ctx_));
  ASSERT_EQ(kProfileOk, store().DeleteSection("U\tp", ctx_));
  EXPECT_EQ(Names{"q"}, Children("U"));

  // Moves the last thing out of T, so both T and Deep cease to exist. "Top" is new at the top
  // level and is listed after S and U.
  ASSERT_EQ(kProfileOk, store().RenameSection("T\tDeep\ta", "Top", ctx_));
  EXPECT_FALSE(Exists("T"));  // nothing was left below it
  EXPECT_EQ("S\ta", Read("Top", "k"));
  EXPECT_EQ((Names{"S", "U", "Top"}), Children(""));
}

// A level may be "": "\tS" lies below the top section "", apart from the top
// "S", both as a rename's target and as its source.
TEST_P(ProfileConformance, RenameBelowAnEmptyLevelIsNotRenameAtTheTop) {
  Put("S", "k", "top");
  // Keeps the top section "" alive after "\tS" has moved away again, so that the two renames out
  // of it can be told apart.
  Put("\tkeep", "k", "kept");
  Put("X", "k", "x");
  ASSERT_EQ(kProfileOk, store().RenameSection("X", "\tS", ctx_));
  // X has left the top level and no second "S" has appeared there: "\tS" is a child of "", which
  // is listed by its empty name.
  EXPECT_EQ((Names{"S", ""}), Children(""));
  EXPECT_EQ("x", Read("\tS", "k"));
  EXPECT_EQ("top", Read("S", "k"));

  ASSERT_EQ(kProfileOk, store().RenameSection("\tS", "Back", ctx_));
  EXPECT_FALSE(Exists("\tS"));
  EXPECT_EQ("kept", Read("\tkeep", "k"));
  ASSERT_EQ(kProfileOk, store().RenameSection("\tkeep", "Last", ctx_));
  EXPECT_EQ((Names{"S", "Back", "Last"}), Children(""));  // "" held nothing more
  EXPECT_EQ("x", Read("Back", "k"));
}

// ---- Locks -------------------------------------------------------------------

TEST_P(ProfileConformance, LocksBelongToAContext) {
  // The steps form one sequence, and each status depends on the holds left by the steps before it.
  unsigned long const mine = ctx_;
  unsigned long const other = NewContext();
  enum Op { kLock, kUnlock };
  struct Step {
    char const* label;
    unsigned long context;
    Op op;
    char const* section;
    unsigned long status;
  };
  // Holds are counted. The holder locks "Schedule" twice, so after one unlock the other context is
  // still refused; the second unlock frees it and a third finds nothing to release. A lock covers
  // only the named section, so others above or below can be taken, and letter case does not
  // matter.
  Step const steps[] = {
      {"a section not stored", mine, kLock, "Schedule", kProfileOk},
      {"again by the holder", mine, kLock, "Schedule", kProfileOk},
      {"by another context", other, kLock, "Schedule", kProfileLocked},
      {"by another context in other case", other, kLock, "SCHEDULE", kProfileLocked},
      {"a section below a locked one", other, kLock, "Schedule\t1", kProfileOk},
      {"a section above a locked one", other, kLock, "Sched", kProfileOk},
      {"unlock by another context", other, kUnlock, "Schedule", kProfileNotLocked},
      {"unlock of a section nobody locked", mine, kUnlock, "Nothing", kProfileNotLocked},
      {"unlock by the holder in other case", mine, kUnlock, "schedule", kProfileOk},
      {"the second hold keeps it", other, kLock, "Schedule", kProfileLocked},
      {"unlock of the second hold", mine, kUnlock, "Schedule", kProfileOk},
      {"unlock again, no hold is left", mine, kUnlock, "Schedule", kProfileNotLocked},
      {"lock after the release", other, kLock, "Schedule", kProfileOk},
      {"now refused to the first", mine, kLock, "Schedule", kProfileLocked},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.label);
    QProfileTime stamp;
    unsigned long status = s.op == kLock ? store().LockSection(s.section, s.context)
                                         : store().UnlockSection(s.section, &stamp, s.context);
    EXPECT_EQ(s.status, status);
  }
  EXPECT_FALSE(Exists("Schedule"));  // a lock stores nothing
}

TEST_P(ProfileConformance, ReleasingOneOfTwoSectionsKeepsTheOther) {
  unsigned long const other = NewContext();
  QProfileTime stamp;
  ASSERT_EQ(kProfileOk, store().LockSection("Session\tA", ctx_));
  ASSERT_EQ(kProfileOk, store().LockSection("Session\tB", ctx_));
  ASSERT_EQ(kProfileOk, store().UnlockSection("Session\tA", &stamp, ctx_));
  // The section given back can be taken at once, while the one still held is refused: releasing
  // must not drop all locks of the context.
  EXPECT_EQ(kProfileOk, store().LockSection("Session\tA", other));
  EXPECT_EQ(kProfileLocked, store().LockSection("Session\tB", other));
  ASSERT_EQ(kProfileOk, store().UnlockSection("Session\tB", &stamp, ctx_));
  EXPECT_EQ(kProfileOk, store().LockSection("Session\tB", other));
  EXPECT_EQ(kProfileLocked, store().LockSection("Session\tA", ctx_));
}

TEST_P(ProfileConformance, LocksAreAdvisory) {
  unsigned long const other = NewContext();
  // The writes use ctx_ while another context holds the lock. Only LockSection respects it;
  // writing, renaming and deleting go through.
  Put("Schedule\t1", "Active", "1");
  ASSERT_EQ(kProfileOk, store().LockSection("Schedule", other));
  Put("Schedule\t2", "Active", "1");
  Put("Schedule", "Own", "x");
  EXPECT_EQ(kProfileOk, store().DeleteSection("Schedule\t1", ctx_));
  EXPECT_EQ(kProfileOk, store().RenameSection("Schedule\t2", "Schedule\t3", ctx_));
  EXPECT_EQ((Names{"3"}), Children("Schedule"));
  EXPECT_EQ(kProfileOk, store().DeleteSection("Schedule", ctx_));
  EXPECT_FALSE(Exists("Schedule"));
  // Deleting the section did not end the lock on its name, so the other context still holds it.
  EXPECT_EQ(kProfileLocked, store().LockSection("Schedule", ctx_));
}

// ---- Contexts and arguments --------------------------------------------------

TEST_P(ProfileConformance, EveryCallerGetsItsOwnContext) {
  // Starts with the context from SetUp, so the new ones are compared with that one as well as with
  // each other.
  std::set<unsigned long> contexts = {ctx_};
  for (int i = 0; i < 5; ++i) {
    unsigned long context = NewContext();
    // A context has to fit in 32 bits, although unsigned long has 64 on many platforms.
    EXPECT_LE(context, static_cast<unsigned long>(UINT32_MAX));
    EXPECT_TRUE(contexts.insert(context).second) << context << " given twice";
  }
}

TEST_P(ProfileConformance, UnusableArgumentsAreRefused) {
  // Section S holds a key and a list, so calls that name it have something to find and fail only
  // because of the argument under test.
  Put("S", "k", "1");
  PutList("S", {"x"});
  QString text;
  long number = 0;
  unsigned short small = 0;
  int flag = 0;
  unsigned long cursor = 0;
  QProfileTime stamp;
  QProfile& p = store();
  unsigned long const c = ctx_;
  struct Case {
    char const* label;
    std::function<unsigned long()> call;
  };
  // Each call has an unusable section or a null output. An empty name is refused for a section,
  // but as the prefix of GetFirstSection it means the top, so those two cases test only the null.
  // The GetNext cases pass a cursor that no listing opened: the null has to be noticed before the
  // cursor is looked up, or the status would be kProfileBadCursor.
  std::vector<Case> const cases = {
      {"LockSection", [&] { return p.LockSection("", c); }},
      {"UnlockSection", [&] { return p.UnlockSection("", &stamp, c); }},
      {"SectionExists", [&] { return p.SectionExists("", &flag, c); }},
      {"PutString", [&] { return p.PutString("", "k", "v", c); }},
      {"GetString", [&] { return p.GetString("", "k", &text, c); }},
      {"PutLong", [&] { return p.PutLong("", "k", 1, 10, c); }},
      {"GetLong", [&] { return p.GetLong("", "k", &number, 10, c); }},
      {"GetUShort", [&] { return p.GetUShort("", "k", &small, 10, c); }},
      {"GetBool", [&] { return p.GetBool("", "k", &flag, c); }},
      {"PutFirstListValue", [&] { return p.PutFirstListValue("", "v", c); }},
      {"PutNextListValue", [&] { return p.PutNextListValue("", "v", c); }},
      {"GetFirstListValue", [&] { return p.GetFirstListValue("", &text, &cursor, c); }},
      {"DeleteSection", [&] { return p.DeleteSection("", c); }},
      {"RenameSection from", [&] { return p.RenameSection("", "T", c); }},
      {"RenameSection to", [&] { return p.RenameSection("S", "", c); }},
      {"DeleteKey", [&] { return p.DeleteKey("", "k", c); }},
      {"GetContext null", [&] { return p.GetContext(nullptr); }},
      {"SectionExists null", [&] { return p.SectionExists("S", nullptr, c); }},
      {"GetString null", [&] { return p.GetString("S", "k", nullptr, c); }},
      {"GetLong null", [&] { return p.GetLong("S", "k", nullptr, 10, c); }},
      {"GetUShort null", [&] { return p.GetUShort("S", "k", nullptr, 10, c); }},
      {"GetBool null", [&] { return p.GetBool("S", "k", nullptr, c); }},
      {"GetFirstSection null name", [&] { return p.GetFirstSection("", nullptr, &cursor, c); }},
      {"GetFirstSection null cursor", [&] { return p.GetFirstSection("", &text, nullptr, c); }},
      {"GetNextSection null", [&] { return p.GetNextSection(nullptr, &cursor, c); }},
      {"GetFirstListValue null", [&] { return p.GetFirstListValue("S", nullptr, &cursor, c); }},
      {"GetFirstListValue null cursor",
       [&] { return p.GetFirstListValue("S", &text, nullptr, c); }},
      {"GetNextListValue null", [&] { return p.GetNextListValue(nullptr, &cursor, c); }},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(kProfileBadArgument, k.call());
  }
  // None of the refused calls may have had an effect: DeleteSection with an empty name has not
  // emptied the store, and no section "T" has come from the rename.
  EXPECT_EQ(Names{"S"}, Children(""));
  EXPECT_EQ("1", Read("S", "k"));
  EXPECT_EQ(Names{"x"}, ListValues("S"));
}
