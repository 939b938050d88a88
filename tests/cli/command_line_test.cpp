// kjobs' command line as declared, parsed in-process: every option that
// takes a value given the empty text, and the check of words for unknown
// commands and options that runs before the parser.
#include <gtest/gtest.h>

#include <regex>

#include "cli/commands.h"
#include "cli/parse_errors.h"

namespace kjobs {
namespace {

// Every option that takes a value, with the command words that reach it.
struct ValueOption {
  std::vector<std::string> command;
  std::string name;
  std::string type;
};

void Collect(CLI::App const& app, std::vector<std::string> const& command,
             std::vector<ValueOption>* found) {
  for (CLI::Option const* option : app.get_options()) {
    if (option->get_positional() || option->get_type_size_max() == 0) continue;
    found->push_back({command, "--" + option->get_lnames().front(), option->get_type_name()});
  }
  for (CLI::App const* sub : app.get_subcommands([](CLI::App const*) { return true; })) {
    std::vector<std::string> deeper = command;
    deeper.push_back(sub->get_name());
    Collect(*sub, deeper, found);
  }
}

TEST(CommandLineTest, AnEmptyNumberOrZoneIsAWrongCommandLine) {
  std::vector<ValueOption> options;
  {
    Invocation invocation;
    CLI::App app;
    DeclareCommandLine(app, &invocation);
    Collect(app, {}, &options);
  }
  std::regex const numeric("SECONDS|NUMBER|FLOAT|INT|UINT");
  int numbers = 0;
  for (ValueOption const& option : options) {
    std::string typed = "kjobs";
    for (std::string const& word : option.command) typed += " " + word;
    typed += " " + option.name + " ''";
    SCOPED_TRACE(typed + " (" + option.type + ")");
    Invocation invocation;
    CLI::App app;
    DeclareCommandLine(app, &invocation);
    std::vector<std::string> words = option.command;
    words.push_back(option.name);
    words.push_back("");
    EXPECT_EQ(UnknownWord(app, words), "");
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    std::string refused;
    try {
      app.parse(reversed);
    } catch (CLI::ParseError const& error) {
      refused = DescribeParseError(app, error);
    }
    if (option.name == "--tz") {
      EXPECT_NE(refused.find("--tz: is empty"), std::string::npos) << refused;
      continue;
    }
    if (!std::regex_search(option.type, numeric)) continue;
    ++numbers;
    EXPECT_NE(refused.find(option.name), std::string::npos) << refused;
  }
  // --wait, agenda's and next's --count, the stop timeouts, --reload-interval,
  // the event's --backup-type and --unattended at the least.
  EXPECT_GE(numbers, 9);
}

TEST(CommandLineTest, OptionValuesAreSkippedWhenLookingForCommands) {
  Invocation invocation;
  CLI::App app;
  DeclareCommandLine(app, &invocation);
  struct Case {
    std::vector<std::string> words;
    char const* says;  // "" for none
  };
  Case const cases[] = {
      {{"zone", "--tz", "Europe/Paris"}, ""},
      {{"--wait", "10", "--profile", "p.db", "zone", "--tz", "UTC", "set", "UTC"}, ""},
      {{"new", "X", "--op", "backup", "--set", "a=1", "b=2", "--json"}, ""},
      {{"run", "1", "--", "/bin/sh", "--bogus"}, ""},
      {{"next", "DAILY 10:00", "--from", "-1"}, ""},
      {{"zone", "--tz", "UTC", "sett"}, "unknown command \"sett\" for `kjobs zone`"},
      {{"zone", "--tx", "UTC"}, "unknown option --tx for `kjobs zone`; did you mean --tz?"},
      {{"status", "--tz=UTC", "--jsn"}, "unknown option --jsn"},
  };
  for (Case const& c : cases) {
    std::string const said = UnknownWord(app, c.words);
    if (*c.says == '\0') {
      EXPECT_EQ(said, "") << c.words.front();
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace kjobs
