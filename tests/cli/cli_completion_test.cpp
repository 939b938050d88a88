// The completion scripts that `kjobs completion bash|zsh` print, sourced in
// a real bash and zsh: they offer the commands, options and values of the
// command line as far as it is typed, and the sessions, events, fields and
// zones where those are due. (zsh's compadd, which only works inside its
// completion system, is stood in for by a function that prints.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// The shell's settings: this kjobs first on the PATH, as `kjobs` when the
// script asks it for the profile's words, and nothing of the test's own.
std::string Shell() {
  std::string const folder = std::filesystem::path(KJOBS_CLI_BINARY).parent_path().string();
  return "env -u KJOBS_PROFILE PATH=\"" + folder + ":$PATH\" ";
}

// What bash's _kjobs offers for the words typed, the last one being completed.
std::set<std::string> Offered(std::string const& script, std::vector<std::string> const& typed) {
  std::string words;
  for (std::string const& word : typed) words += " '" + word + "'";
  return Printed(Shell() + "bash --norc -c 'source \"$0\"; COMP_WORDS=(kjobs" + words +
                 "); COMP_CWORD=" + std::to_string(typed.size()) +
                 "; _kjobs; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " + script);
}

// What zsh's _kjobs offers (before zsh's own matching of the last word).
std::set<std::string> OfferedByZsh(std::string const& script,
                                   std::vector<std::string> const& typed) {
  std::string words;
  for (std::string const& word : typed) words += " '" + word + "'";
  return Printed(Shell() + "zsh -f -c 'compadd() { while [[ $1 == -* ]]; do [[ $1 == -- ]] && "
                 "{ shift; break; }; [[ $1 == -S ]] && shift; shift; done; print -l -- \"$@\"; }; "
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
  // "all" is for listing alone: a new session has one of the three.
  EXPECT_EQ(Offered(script, {"new", "Weekly", "--op", ""}), Set({"backup", "restore", "compare"}));
  EXPECT_EQ(Offered(script, {"sessions", "--op", ""}),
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
            Set({"backup", "restore", "compare"}));
  Set const first = OfferedByZsh(script, {""});
  EXPECT_TRUE(first.count("sessions") && first.count("event") && first.count("--wait"))
      << first.size();
}

TEST(CliCompletionTest, BothShellsOfferTheProfilesSessionsEventsFieldsAndZones) {
  CliRunner cli;
  for (std::vector<std::string> const& made : std::vector<std::vector<std::string>>{
           {"new", "My Weekly", "--op", "backup"},
           {"new", "Other", "--op", "restore"},
           {"event", "add", "--session", "Other", "--when", "DAILY 10:00"},
           {"event", "add", "--session", "Other", "--when", "DAILY 11:00"}}) {
    ASSERT_EQ(cli.Run(made).code, 0);
  }
  std::string const bash = Script(cli, "bash");
  std::string const zsh = Script(cli, "zsh");
  using Set = std::set<std::string>;
  Set const sessions = {"My Weekly", "Other"};
  Set const events = {"1", "2"};
  struct Case {
    std::vector<std::string> typed;  // after --profile PROFILE
    Set offered;
  };
  std::vector<Case> const cases = {
      {{"show", ""}, sessions},
      {{"delete", "O"}, {"Other"}},
      {{"copy", "Other", ""}, {}},  // a new name: nothing to offer
      {{"event", "add", "--session", ""}, sessions},
      {{"event", "add", "--when", ""}, {}},
      {{"event", "show", ""}, events},
      {{"event", "trigger", "add", ""}, events},
      {{"run", ""}, events},
      {{"history", "--since", ""}, {}},
      {{"set", "Other", "verify-after"}, {"verify-after-backup="}},
      {{"new", "X", "--op", "backup", "--set", "restore-dest"},
       {"restore-destination=", "restore-destination-path="}},
      {{"zone", "set", "Europe/Berl"}, {"Europe/Berlin"}},
      {{"agenda", "--tz", "Asia/Toky"}, {"Asia/Tokyo"}},
  };
  for (Case const& c : cases) {
    std::vector<std::string> typed = {"--profile", cli.profile()};
    typed.insert(typed.end(), c.typed.begin(), c.typed.end());
    std::string trace;
    for (std::string const& word : c.typed) trace += word + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(Offered(bash, typed), c.offered);
    // zsh matches the last word itself: the script offers every word of the kind.
    Set const zshOffered = OfferedByZsh(zsh, typed);
    for (std::string const& word : c.offered) EXPECT_TRUE(zshOffered.count(word)) << word;
    if (c.offered.empty()) {
      EXPECT_TRUE(zshOffered.empty()) << zshOffered.size();
    }
  }
  // A profile that cannot be read offers nothing, and says nothing.
  std::string const missing = cli.folder() + "/missing.db";
  EXPECT_EQ(Offered(bash, {"--profile", missing, "show", ""}), Set());
  EXPECT_EQ(Printed(Shell() + "bash --norc -c 'source \"$0\"; COMP_WORDS=(kjobs --profile " +
                    missing + " show \"\"); COMP_CWORD=4; _kjobs 2>&1; "
                    "printf \"%s\\n\" \"${COMPREPLY[@]}\"' " + bash),
            Set());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
