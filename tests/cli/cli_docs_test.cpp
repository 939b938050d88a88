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

// The options written in a command's own `kjobs PATH ...` texts, "[SECRETS]"
// standing for the three secret options and "[ENGINE]" for the engine
// options.
Paths WrittenOptions(std::vector<std::string> const& texts) {
  Paths options;
  static std::regex const kOption("--[a-z][a-z-]*");
  for (std::string const& text : texts) {
    for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
      options.insert(it->str());
    }
    if (text.find("SECRETS") != std::string::npos) {
      options.insert({"--media-password", "--backup-set-password", "--encryption-key"});
    }
    if (text.find("[ENGINE]") != std::string::npos) {
      options.insert({"--engine", "--repository", "--snapshot", "--exclude", "--clear-excludes",
                      "--keep-daily", "--keep-weekly", "--keep-monthly", "--env", "--unset-env",
                      "--secret-env"});
    }
  }
  return options;
}

// Whether text ("kjobs event add --session ...") is about path ("event add")
// itself, not a command below it.
bool Names(std::string const& text, std::string const& path, Paths const& commands) {
  std::string const typed = "kjobs " + path;
  if (text.compare(0, typed.size(), typed) != 0) return false;
  if (text.size() > typed.size() && text[typed.size()] != ' ') return false;
  for (std::string const& other : commands) {
    if (other.size() > path.size() && other.compare(0, path.size() + 1, path + " ") == 0 &&
        Names(text, other, {})) {
      return false;
    }
  }
  return true;
}

TEST_F(CliDocsTest, EachCommandsHeadingAndManualLineGiveExactlyItsOptions) {
  std::vector<std::string> headings;  // the `kjobs ...` spans of docs/cli.md's headings
  static std::regex const kSpan("`(kjobs [^`]*)`");
  for (std::string const& line : Lines(ReadSource("docs/cli.md"))) {
    if (line.rfind("#", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), kSpan), end; it != end; ++it) {
      headings.push_back((*it)[1]);
    }
  }
  std::vector<std::string> manual;  // the manual page's command lines, "\-" read as "-"
  static std::regex const kCommandLine(R"(^\\fBkjobs )");
  for (std::string const& line : Lines(ReadSource("docs/kjobs.1"))) {
    if (!std::regex_search(line, kCommandLine)) continue;
    std::string text = std::regex_replace(line, std::regex(R"(\\f[BIR])"), "");
    manual.push_back(std::regex_replace(text, std::regex(R"(\\-)"), "-"));
  }
  for (std::string const& path : commands_) {
    SCOPED_TRACE(path);
    std::vector<std::string> mine;
    for (std::string const& text : headings) {
      if (Names(text, path, commands_)) mine.push_back(text);
    }
    std::vector<std::string> lines;
    for (std::string const& text : manual) {
      if (Names(text, path, commands_)) lines.push_back(text);
    }
    Paths const options = HelpOptions(cli_, path);
    EXPECT_EQ(WrittenOptions(mine), options) << "docs/cli.md";
    EXPECT_EQ(WrittenOptions(lines), options) << "docs/kjobs.1";
  }
}

// Every key, at any depth, of value (but those of stored names below "keys").
void JsonKeys(nlohmann::json const& value, Paths* keys) {
  if (value.is_array()) {
    for (nlohmann::json const& element : value) JsonKeys(element, keys);
  } else if (value.is_object()) {
    for (auto const& [key, inner] : value.items()) {
      keys->insert(key);
      if (key != "keys") JsonKeys(inner, keys);
    }
  }
}

// The text of docs/cli.md from the heading that holds heading up to the next
// heading of any level.
std::string Section(std::string const& reference, std::string const& heading) {
  std::size_t const at = reference.find(heading);
  if (at == std::string::npos) return "";
  std::size_t const start = reference.rfind("\n#", at);
  std::size_t const end = reference.find("\n#", at);
  return reference.substr(start, end - start);
}

TEST_F(CliDocsTest, TheReferenceNamesEveryJsonKeyACommandWrites) {
  for (std::vector<std::string> const& made : std::vector<std::vector<std::string>>{
           {"new", "Weekly", "--op", "backup"},
           {"new", "Gone", "--op", "backup"},
           {"event", "add", "--session", "Weekly", "--session", "Gone", "--when", "DAILY 10:00"},
           {"delete", "Gone", "--force"},
           {"run", "1", "--", "/bin/true"},
           {"notify", "add", "log", "--command", "/bin/true"}}) {
    cli_.Run(made);
  }
  std::string const reference = ReadSource("docs/cli.md");
  std::string const written = Section(reference, "## What a command says back");
  struct Case {
    std::vector<std::string> command;
    char const* heading;  // where its keys are named; "" for the table of writes
  };
  Case const cases[] = {
      {{"sessions"}, "### `kjobs sessions"},
      {{"show", "Weekly"}, "### `kjobs show"},  // and its fields, under Fields below
      {{"events"}, "### `kjobs events"},
      {{"event", "show", "1"}, "### `kjobs events"},  // "as `events` shows it"
      {{"agenda", "--count", "2"}, "### `kjobs agenda"},
      {{"next", "DAILY 10:00"}, "## Moments"},
      {{"zone"}, "### `kjobs zone"},
      {{"status"}, "### `kjobs status"},
      {{"agents"}, "### `kjobs agents"},
      {{"history"}, "### `kjobs history"},
      {{"history", "--retention"}, "### `kjobs history --keep"},
      {{"history", "--keep", "100"}, "### `kjobs history --keep"},
      {{"notify"}, "### `kjobs notify"},
      {{"dump"}, "## `kjobs dump"},
      {{"version"}, "## `kjobs version"},
      {{"select", "Weekly", "/srv"}, ""},
      {{"event", "set", "1", "--description", "D"}, ""},
      {{"notify", "add", "hook", "--webhook", "http://127.0.0.1:9/x"}, ""},
      {{"zone", "set", "UTC"}, ""},
  };
  for (Case const& c : cases) {
    std::vector<std::string> args = c.command;
    args.push_back("--json");
    RunResult const result = cli_.Run(args);
    SCOPED_TRACE(c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : ""));
    ASSERT_EQ(result.code, 0) << result.err;
    Paths keys;
    JsonKeys(result.Json(), &keys);
    ASSERT_FALSE(keys.empty());
    std::string const section = *c.heading == '\0' ? written : Section(reference, c.heading);
    ASSERT_FALSE(section.empty()) << c.heading;
    // The firing objects of agenda, events and next are named under Moments,
    // the fields that show gives under Fields.
    std::string const firing = Section(reference, "## Moments") +
                               (c.command[0] == "show" ? Section(reference, "### Fields") : "");
    for (std::string const& key : keys) {
      std::string const quoted = "\"" + key + "\"";
      std::string const backticked = "`" + key + "`";
      bool const named = section.find(quoted) != std::string::npos ||
                         firing.find(backticked) != std::string::npos ||
                         section.find(backticked) != std::string::npos;
      EXPECT_TRUE(named) << "docs/cli.md does not name the key " << key;
    }
  }
}

TEST(CliDocsManual, TheEnvironmentListsEveryVariableTheReferenceNames) {
  std::string const manual = std::regex_replace(ReadSource("docs/kjobs.1"), std::regex(R"(\\-)"), "-");
  std::size_t const start = manual.find(".SH ENVIRONMENT");
  std::size_t const end = manual.find(".SH ", start + 1);
  ASSERT_NE(start, std::string::npos);
  std::string const environment = manual.substr(start, end - start);
  std::string const reference = ReadSource("docs/cli.md");
  static std::regex const kVariable("KJOBS_[A-Z_]+");
  Paths named;
  for (std::sregex_iterator it(reference.begin(), reference.end(), kVariable), stop; it != stop;
       ++it) {
    named.insert(it->str());
  }
  EXPECT_TRUE(named.count("KJOBS_ENGINE"));
  for (std::string const& variable : named) {
    EXPECT_NE(environment.find(".B " + variable + "\n"), std::string::npos)
        << "the manual page's ENVIRONMENT lacks " << variable;
  }
  // Moments are wall times of the command's zone or instants, never "local time".
  EXPECT_EQ(manual.find("local time"), std::string::npos);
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
