// A run's output (agent/run_output.h): what reaches the log and what is
// kept, for output of every shape, and the bound on what is held.
#include "agent/run_output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "agent/journal.h"

namespace {

std::vector<std::string> Lines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RunOutputTest, LinesReachTheLogWhateverTheirEnds) {
  struct Case {
    char const* name;
    std::vector<std::string> chunks;
    std::vector<std::string> logged;
  } const cases[] = {
      {"line feeds", {"one\ntw", "o\n", "three"}, {"r: one", "r: two", "r: three"}},
      {"carriage return and line feed", {"one\r", "\ntwo\r\n"}, {"r: one", "r: two"}},
      {"a progress bar", {"  1%\r 50%\r", "100%\rdone\n"}, {"r: done"}},
      {"a bar left at its last state", {" 10%\r 99%"}, {"r:  99%"}},
      {"empty lines", {"\n\n"}, {"r: ", "r: "}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream log;
    kjobs::AgentLog agentLog(&log);
    kjobs::RunOutput output(&agentLog, "r: ");
    std::string all;
    for (std::string const& chunk : c.chunks) {
      output.Add(chunk.data(), chunk.size());
      all += chunk;
    }
    output.Finish();
    std::vector<std::string> expected;
    for (std::string const& line : c.logged) expected.push_back("kjobs: " + line);
    EXPECT_EQ(Lines(log.str()), expected);
    EXPECT_EQ(output.Tail(), all);
  }
}

// 16 MB in one line, or as progress bars: what is held stays bounded, the
// log gets the line in pieces of the longest size, and the tail is the
// last bytes.
TEST(RunOutputTest, WhatIsHeldIsBoundedWhateverTheShape) {
  for (char const end : {'x', '\r'}) {
    SCOPED_TRACE(end == 'x' ? "one line" : "progress bars");
    std::ostringstream log;
    kjobs::AgentLog agentLog(&log);
    kjobs::RunOutput output(&agentLog, "");
    std::string chunk(65536, 'x');
    for (std::size_t i = 99; i < chunk.size(); i += 100) chunk[i] = end;
    std::size_t held = 0;
    for (int i = 0; i < 256; ++i) {
      chunk[0] = static_cast<char>('a' + i % 26);
      output.Add(chunk.data(), chunk.size());
      held = std::max(held, output.Held());
    }
    output.Finish();
    EXPECT_LE(held, 8 * kjobs::Journal::kOutputKept);
    std::vector<std::string> const lines = Lines(log.str());
    for (std::string const& line : lines) {
      EXPECT_LE(line.size(), std::string("kjobs: ").size() + kjobs::RunOutput::kLongestLine);
    }
    EXPECT_EQ(lines.size(), end == 'x' ? 256u * 65536 / kjobs::RunOutput::kLongestLine : 1u);
    EXPECT_EQ(output.Tail(), chunk.substr(chunk.size() - kjobs::Journal::kOutputKept));
  }
}

}  // namespace
