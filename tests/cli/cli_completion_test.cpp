// The completion scripts that `kjobs completion bash|zsh` print, sourced in
// a real bash and zsh: they offer the commands, options and values of the
// command line as far as it is typed. (zsh's compadd, which only works
// inside its completion system, is stood in for by a function that prints.)
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "tests/cli/cli_runner.h"

namespace {

// The lines a shell command prints.
std::set<std::string> Printed(std::string const& command) {
  std::set<std::string> offered;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return offered;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string word = line;
    if (!word.empty() && word.back() == '\n') word.pop_back();
    if (!word.empty()) offered.insert(word);
  }
  pclose(out);
  return offered;
}

// What bash's _kjobs offers for the words typed, the last one being completed.
std::set<std::string> Offered(std::string const& script, std::vector<std::string> const& typed) {
  std::string words;
  for (std::string const& word : typed) words += " '" + word + "'";
  return Printed("bash --norc -c 'source \"$0\"; COMP_WORDS=(kjobs" + words +
                 "); COMP_CWORD=" + std::to_string(typed.size()) +
                 "; _kjobs; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " + script);
}

// What zsh's _kjobs offers (before zsh's own matching of the last word).
std::set<std::string> OfferedByZsh(std::string const& script,
                                   std::vector<std::string> const& typed) {
  std::string words;
  for (std::string const& word : typed) words += " '" + word + "'";
  return Printed("zsh -f -c 'compadd() { [[ $1 == -- ]] && shift; print -l -- \"$@\"; }; "
                 "words=(kjobs" + words + "); CURRENT=" + std::to_string(typed.size() + 1) +
                 "; source \"$0\"' " + script);
}

std::string Script(CliRunner const& cli, char const* shell) {
  RunResult const printed = cli.RunBare({"completion", shell}, {});
  EXPECT_EQ(printed.code, 0) << printed.err;
  std::string const script = cli.folder() + "/kjobs." + shell;
  std::ofstream(script) << printed.out;
  return script;
}

TEST(CliCompletionTest, BashOffersWhatTheCommandLineTakesNext) {
  CliRunner cli;
  std::string const script = Script(cli, "bash");

  // Typed words in single quotes below; none holds one.
  using Set = std::set<std::string>;
  EXPECT_EQ(Offered(script, {"ses"}), Set({"sessions"}));
  EXPECT_EQ(Offered(script, {"event", "tr"}), Set({"trigger"}));
  EXPECT_EQ(Offered(script, {"--profile", "p.db", "event", "trigger", ""}),
            Set({"add", "remove", "--help"}));
  EXPECT_EQ(Offered(script, {"new", "Weekly", "--op", ""}),
            Set({"backup", "restore", "compare", "all"}));
  Set const options = Offered(script, {"rename", "A", "B", "--"});
  EXPECT_TRUE(options.count("--keep-events")) << options.size();
  EXPECT_TRUE(options.count("--json")) << options.size();
  // Every command --help lists is offered first.
  Set const first = Offered(script, {""});
  RunResult const help = cli.RunBare({"--help"}, {});
  bool listing = false;
  for (std::string const& line : Lines(help.out)) {
    if (line == "Subcommands:") listing = true;
    if (!listing || line.size() < 3 || line[2] == ' ' || line == "Subcommands:") continue;
    std::string const name = line.substr(2, line.find(' ', 2) - 2);
    EXPECT_TRUE(first.count(name)) << name;
  }
}

TEST(CliCompletionTest, ZshOffersWhatTheCommandLineTakesNext) {
  CliRunner cli;
  std::string const script = Script(cli, "zsh");
  using Set = std::set<std::string>;
  EXPECT_EQ(OfferedByZsh(script, {"event", "trigger", ""}), Set({"add", "remove", "--help"}));
  EXPECT_EQ(OfferedByZsh(script, {"--profile", "p.db", "new", "W", "--op", ""}),
            Set({"backup", "restore", "compare", "all"}));
  Set const first = OfferedByZsh(script, {""});
  EXPECT_TRUE(first.count("sessions") && first.count("event") && first.count("--wait"))
      << first.size();
}

}  // namespace
