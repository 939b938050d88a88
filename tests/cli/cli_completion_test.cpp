// The bash completion script that `kjobs completion bash` prints, sourced in
// a real bash: it offers the commands, options and values of the command
// line as far as it is typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "tests/cli/cli_runner.h"

namespace {

// What _kjobs offers for the words typed, the last one being completed.
std::set<std::string> Offered(std::string const& script, std::vector<std::string> const& typed) {
  std::string words;
  for (std::string const& word : typed) words += " '" + word + "'";
  std::string const command = "bash --norc -c 'source \"$0\"; COMP_WORDS=(kjobs" + words +
                              "); COMP_CWORD=" + std::to_string(typed.size()) +
                              "; _kjobs; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " + script;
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

TEST(CliCompletionTest, BashOffersWhatTheCommandLineTakesNext) {
  CliRunner cli;
  RunResult const printed = cli.RunBare({"completion", "bash"}, {});
  ASSERT_EQ(printed.code, 0) << printed.err;
  std::string const script = cli.folder() + "/kjobs.bash";
  std::ofstream(script) << printed.out;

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

}  // namespace
