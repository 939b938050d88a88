// Stored texts escaped for the terminal and for --json: a table of texts a
// hostile or broken writer could store, and random bytes checked against a
// plain reader of the JSON form and the UTF-8 checker of the JSON library;
// spans of time in words; and tables laid out in columns.
#include "cli/shown_text.h"

#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/run_text.h"
#include "cli/text_table.h"

namespace kjobs {
namespace {

TEST(ShownTextTest, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  Case const kCases[] = {
      {"Nightly", "Nightly"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
      {"C:\\Users\\ann", "C:\\Users\\ann"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"line\rover", "line\\rover"},
      {"one\ntwo\tthree", "one\\ntwo\\tthree"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // C1 control, valid UTF-8
      {"bad\xff", "bad\\xff"},
      {"\xc3", "\\xc3"},                    // sequence cut off at the end
      {"\xc3(", "\\xc3("},                  // second byte not a continuation
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong "/"
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // overlong, three bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},      // U+10FFFF itself
  };
  for (Case const& c : kCases) EXPECT_EQ(ShownText(c.stored), c.shown) << c.shown;
}

// The bytes a reader that keeps lone surrogates (and maps U+DC80..U+DCFF
// back to bytes) gets from one JSON string literal.
std::string ReadJsonString(std::string_view literal) {
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  literal = literal.substr(1, literal.size() - 2);
  std::string bytes;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\') {
      bytes += literal[i];
      continue;
    }
    char const escape = literal[++i];
    if (escape != 'u') {
      std::string const kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      bytes += kTo.at(kFrom.find(escape));
      continue;
    }
    unsigned long const code = std::stoul(std::string(literal.substr(i + 1, 4)), nullptr, 16);
    i += 4;
    if (code >= 0xDC80 && code <= 0xDCFF) {
      bytes += static_cast<char>(code - 0xDC00);
    } else if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else {
      ADD_FAILURE() << "unexpected escape \\u" << std::hex << code;
    }
  }
  return bytes;
}

std::string JsonOf(nlohmann::ordered_json const& value) {
  std::ostringstream out;
  WriteJson(out, value);
  return out.str();
}

TEST(ShownTextTest, JsonKeepsTheLayoutOfTheJsonLibrary) {
  nlohmann::ordered_json const value = {
      {"name", "caf\xc3\xa9 \"quoted\" back\\slash \x1b"},
      {"count", 3},
      {"ratio", 0.5},
      {"none", nullptr},
      {"yes", true},
      {"empty object", nlohmann::ordered_json::object()},
      {"empty list", nlohmann::ordered_json::array()},
      {"nested", {{"list", {1, "two", {{"three", false}}}}}},
  };
  EXPECT_EQ(JsonOf(value), value.dump(2) + "\n");
}

TEST(ShownTextTest, RandomBytesReadBackFromJsonAndShowNoControlCharacter) {
  std::mt19937 random(20261224);
  // Bytes drawn mostly from the ranges where UTF-8 goes wrong.
  std::string const kAlphabet = std::string("a\\\"\x1b\r\n\x7f\xc2\x9b\xc3\xa9\xe0\xed\xf0\xf4\x80\xbf\xff") +
                                std::string(1, '\0');
  for (int round = 0; round < 2000; ++round) {
    std::string stored;
    std::size_t const length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) stored += kAlphabet[random() % kAlphabet.size()];

    std::string json = JsonOf(nlohmann::ordered_json(stored));
    ASSERT_EQ(json.back(), '\n');
    json.pop_back();
    EXPECT_EQ(ReadJsonString(json), stored) << json;

    std::string const shown = ShownText(stored);
    for (char c : shown) {
      unsigned char const byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << shown;
    }
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
    // Valid UTF-8: the JSON library's strict writer throws on anything else.
    EXPECT_NO_THROW(nlohmann::json(shown).dump()) << shown;
  }
}

TEST(ShownTextTest, SpansAreInTheWordsOfTheirNumber) {
  struct Case {
    long long milliseconds;
    char const* shown;
  };
  Case const kCases[] = {
      {0, "0ms"},           {999, "999ms"},
      {61000, "1min 1s"},   {3600000, "1h 0min"},
      {86400000, "1 day 0h"}, {144000000, "1 day 16h"},
      {172800000, "2 days 0h"},
  };
  for (Case const& c : kCases) EXPECT_EQ(ShownSpan(c.milliseconds), c.shown) << c.milliseconds;
}

// Every cell but a row's last is padded to its column's widest and two
// spaces; a short row stops where its cells do.
TEST(TextTableTest, PadsEachColumnButTheLastToItsWidest) {
  std::vector<std::string> const lines = TableLines({{"NAME", "KIND", "TO"},
                                                     {"a", "webhook", "https://x"},
                                                     {"longer name", "-", ""},
                                                     {"z"}});
  std::vector<std::string> const expected = {"NAME         KIND     TO",
                                             "a            webhook  https://x",
                                             "longer name  -        ",
                                             "z"};
  EXPECT_EQ(lines, expected);
  std::ostringstream out;
  WriteTable(out, {{"x", "y"}});
  EXPECT_EQ(out.str(), "x  y\n");
  EXPECT_TRUE(TableLines({}).empty());
}

}  // namespace
}  // namespace kjobs
