// The documentation names the commands the binary has: the commands that
// `kjobs --help` lists, level by level down to the leaves, are the commands
// of docs/cli.md's headings, of the manual page's command lines and of the
// README's command table, no more and no fewer. New commands thus fail here
// until they are documented in all three; so do new options of a command
// that neither the reference nor the manual page names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/cli/cli_runner.h"

namespace {

using Paths = std::set<std::string>;

std::string ReadSource(std::string const& relative) {
  std::ifstream in(std::string(KJOBS_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The commands under path (words), as its --help lists them: the leaves, and
// a command that has commands below it but runs alone too ("[SUBCOMMAND]").
void HelpLeaves(CliRunner const& cli, std::vector<std::string> const& path, Paths* leaves) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  RunResult const help = cli.RunBare(args, {});
  ASSERT_EQ(help.code, 0) << help.err;
  std::vector<std::string> subcommands;
  bool listing = false;
  bool runsAlone = false;
  for (std::string const& line : Lines(help.out)) {
    if (line.rfind("Usage:", 0) == 0) runsAlone = line.find("[SUBCOMMAND]") != std::string::npos;
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.empty()) {
      listing = false;
    } else if (listing && line.size() > 2 && line[2] != ' ') {
      subcommands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  std::string joined;
  for (std::string const& word : path) joined += (joined.empty() ? "" : " ") + word;
  if (subcommands.empty() || (runsAlone && !path.empty())) leaves->insert(joined);
  for (std::string const& sub : subcommands) {
    std::vector<std::string> below = path;
    below.push_back(sub);
    HelpLeaves(cli, below, leaves);
  }
}

// The command paths of one "kjobs ..." text: its leading lower-case words,
// each "a|b" giving both ("kjobs event enable|disable NUMBER" gives two).
void CommandPaths(std::string const& text, Paths* paths) {
  std::istringstream words(text);
  std::string word;
  words >> word;  // "kjobs"
  std::vector<std::string> prefixes = {""};
  static std::regex const kCommandWord("[a-z][a-z-]*(\\|[a-z][a-z-]*)*");
  while (words >> word && std::regex_match(word, kCommandWord)) {
    std::vector<std::string> longer;
    std::istringstream choices(word);
    for (std::string choice; std::getline(choices, choice, '|');) {
      for (std::string const& prefix : prefixes) {
        longer.push_back(prefix.empty() ? choice : prefix + " " + choice);
      }
    }
    prefixes = longer;
  }
  for (std::string const& prefix : prefixes) {
    if (!prefix.empty()) paths->insert(prefix);
  }
}

// Every `kjobs ...` span of the lines of text that pass keep.
Paths BacktickedCommands(std::string const& text, bool (*keep)(std::string const&)) {
  Paths paths;
  static std::regex const kSpan("`(kjobs [^`]*)`");
  for (std::string line : Lines(text)) {
    if (!keep(line)) continue;
    line = std::regex_replace(line, std::regex("\\\\\\|"), "|");  // "\|" in a table cell
    for (std::sregex_iterator it(line.begin(), line.end(), kSpan), end; it != end; ++it) {
      CommandPaths((*it)[1], &paths);
    }
  }
  return paths;
}

// The long options that `kjobs PATH --help` lists under "Options:" (a line
// of its own per option, indented by two blanks), but --help.
Paths HelpOptions(CliRunner const& cli, std::string const& path) {
  std::vector<std::string> args;
  std::istringstream words(path);
  for (std::string word; words >> word;) args.push_back(word);
  args.push_back("--help");
  RunResult const help = cli.RunBare(args, {});
  EXPECT_EQ(help.code, 0) << help.err;
  Paths options;
  static std::regex const kOptionLine(R"(^  (?:-[a-zA-Z],)?(--[a-z][a-z-]*))");
  for (std::string const& line : Lines(help.out)) {
    std::smatch match;
    if (std::regex_search(line, match, kOptionLine) && match[1] != "--help") {
      options.insert(match[1]);
    }
  }
  return options;
}

class CliDocsTest : public ::testing::Test {
 protected:
  void SetUp() override { HelpLeaves(cli_, {}, &commands_); }
  CliRunner cli_;
  Paths commands_;
};

TEST_F(CliDocsTest, TheReferenceHeadingsNameEveryCommand) {
  ASSERT_TRUE(commands_.count("event set")) << "the help lists no `event set`";
  Paths const documented = BacktickedCommands(
      ReadSource("docs/cli.md"), [](std::string const& line) { return line.rfind("#", 0) == 0; });
  EXPECT_EQ(documented, commands_);
}

TEST_F(CliDocsTest, TheManualPageNamesEveryCommand) {
  Paths documented;
  static std::regex const kCommandLine(R"(^\\fBkjobs ([^\\]*)\\fR)");
  for (std::string const& line : Lines(ReadSource("docs/kjobs.1"))) {
    std::smatch match;
    if (std::regex_search(line, match, kCommandLine)) {
      std::string command = "kjobs " + match[1].str();
      command = std::regex_replace(command, std::regex("\\\\-"), "-");
      CommandPaths(command, &documented);
    }
  }
  EXPECT_EQ(documented, commands_);
}

TEST_F(CliDocsTest, TheReferenceAndTheManualPageNameEveryOption) {
  std::string const reference = ReadSource("docs/cli.md");
  std::string const manual =
      std::regex_replace(ReadSource("docs/kjobs.1"), std::regex("\\\\-"), "-");
  Paths paths = commands_;
  paths.insert("");  // the global options
  for (std::string const& path : paths) {
    Paths const options = HelpOptions(cli_, path);
    if (path == "event add") {
      EXPECT_TRUE(options.count("--backup-type")) << "no options read";
    }
    for (std::string const& option : options) {
      EXPECT_NE(reference.find(option), std::string::npos) << "docs/cli.md: kjobs " << path
                                                           << " " << option;
      EXPECT_NE(manual.find(option), std::string::npos) << "docs/kjobs.1: kjobs " << path << " "
                                                        << option;
    }
  }
}

TEST_F(CliDocsTest, TheReadmeTableNamesEveryCommand) {
  Paths const documented = BacktickedCommands(
      ReadSource("README.md"), [](std::string const& line) { return line.rfind("| `kjobs", 0) == 0; });
  EXPECT_EQ(documented, commands_);
}

// What `make` would run (make -n prints the commands without running them).
std::string MakePlan(std::string const& arguments) {
  std::string const command =
      "make -n -C '" + std::string(KJOBS_SOURCE_DIR) + "' " + arguments + " 2>&1";
  std::string plan;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) plan.append(buffer, got);
    pclose(pipe);
  }
  return plan;
}

TEST(CliDocsMake, BuildAndTestRunAsManyJobsAsTheReadmeSays) {
  struct Case {
    char const* arguments;
    char const* jobs;
  };
  Case const kCases[] = {{"test JOBS=3", "-j 3"}, {"test -j5", "-j 5"}, {"demo JOBS=2", "-j 2"}};
  for (Case const& c : kCases) {
    std::string const plan = MakePlan(c.arguments);
    SCOPED_TRACE(c.arguments);
    std::size_t lines = 0;
    for (std::string const& line : Lines(plan)) {
      bool const builds = line.find("cmake --build") != std::string::npos;
      bool const tests = line.find("ctest") != std::string::npos;
      if (!builds && !tests) continue;
      ++lines;
      EXPECT_NE(line.find(c.jobs), std::string::npos) << line;
    }
    EXPECT_GE(lines, 1u) << plan;
  }
  EXPECT_NE(ReadSource("README.md").find("make JOBS=N"), std::string::npos);
}

}  // namespace
