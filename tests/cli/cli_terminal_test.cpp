// Names and values that another machine stored with terminal escapes, line
// ends and bytes that are not UTF-8 reach neither the terminal nor a JSON
// reader as they are: every command that shows stored texts escapes them,
// the agent's lines too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "agent/journal.h"
#include "schedule/schedule_editor.h"
#include "session/session.h"
#include "stores/sqlite_profile.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/fake_selection_tree.h"

namespace {

// Clears the screen, returns to the line's start, then a byte that is not UTF-8.
std::string const kHostile = "Ev\x1b[2Jil\r\xff";
std::string const kShown = "Ev\\x1b[2Jil\\r\\xff";
std::string const kJson = "Ev\\u001b[2Jil\\r\\udcff";

TEST(CliTerminalTest, StoredControlCharactersAndInvalidBytesAreShownEscaped) {
  CliRunner cli;
  ASSERT_EQ(cli.Run({"new", "Plain", "--op", "backup"}).code, 0);
  ASSERT_EQ(cli.Run({"select", "Plain", "/srv/data"}).code, 0);
  {
    // Another machine's writes: a session under a hostile name, with a
    // hostile device location and selection, and an event that runs it.
    std::string error;
    std::unique_ptr<QSqliteProfile> profile = QSqliteProfile::Open(cli.profile(), {}, &error);
    ASSERT_NE(profile, nullptr) << error;
    FakeSelectionTree tree;
    QSession session(profile.get(), &tree);
    ASSERT_EQ(session.Load("Plain", nullptr), 1);
    session.ChangeName(kHostile.c_str());
    session.device.location = kHostile.c_str();
    tree.selections[kHostile] = {"/srv/" + kHostile};
    ASSERT_EQ(session.Save(1), 1);

    QScheduleEditor editor;
    ASSERT_EQ(editor.Load(profile.get()), 1);
    QScheduledEventInfo info;
    info.description = kHostile.c_str();
    void* event = nullptr;
    ASSERT_EQ(editor.CreateEvent(&event, info), QScheduleEditor::kOk);
    QEventTrigger trigger;
    ASSERT_EQ(trigger.Set("DAILY 10:00:00"), 1);
    ASSERT_EQ(editor.CreateTrigger(event, &trigger), QScheduleEditor::kOk);
    QSessionRelationship relationship;
    ASSERT_EQ(relationship.Set(kHostile.c_str()), 1);
    ASSERT_EQ(editor.CreateRelationship(event, &relationship), QScheduleEditor::kOk);
    // A second event, naming a session that is not stored.
    void* missing = nullptr;
    ASSERT_EQ(editor.CreateEvent(&missing, info), QScheduleEditor::kOk);
    ASSERT_EQ(editor.CreateTrigger(missing, &trigger), QScheduleEditor::kOk);
    QSessionRelationship gone;
    ASSERT_EQ(gone.Set(("Gone" + kHostile).c_str()), 1);
    ASSERT_EQ(editor.CreateRelationship(missing, &gone), QScheduleEditor::kOk);
    ASSERT_EQ(editor.Save(), 1);

    // A journal entry whose run id and machine another machine wrote.
    kjobs::Journal journal(profile.get());
    kjobs::RunEntry entry;
    entry.event = 1;
    entry.record.key = kjobs::EntryKey(1767225600, 1);
    entry.record.scheduled = 1767225600;
    entry.record.state = kjobs::RunState::kSkipped;
    entry.runId = kHostile;
    entry.machine = kHostile;
    ASSERT_EQ(journal.RecordOnly(entry), kProfileOk);
  }

  std::vector<std::vector<std::string>> const kCommands = {
      {"sessions"},
      {"show", kHostile},
      {"events", "--from", "2026-01-01T00:00:00"},
      {"agenda", "--from", "2026-01-01T00:00:00", "--count", "1"},
      {"dump"},
      {"history", "--tz", "UTC"},
      {"run", "1", "--", "/bin/true"},
      {"run", "2", "--", "/bin/true"},
  };
  for (std::vector<std::string> command : kCommands) {
    for (bool const json : {false, true}) {
      bool const runs = command[0] == "run";  // reports in text alone
      if (json && runs) continue;
      if (json) command.push_back("--json");
      RunResult const result = cli.Run(command);
      std::string const what = command[0] + (json ? " --json" : "");
      // The run of the event whose session is gone fails.
      ASSERT_EQ(result.code, runs && command[1] == "2" ? 1 : 0) << what << ": " << result.err;
      for (std::string const& stream : {result.out, result.err}) {
        for (char c : stream) {
          unsigned char const byte = static_cast<unsigned char>(c);
          ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f && byte != 0xff))
              << what << " wrote the byte " << static_cast<int>(byte);
        }
      }
      // A run names the session on standard error.
      EXPECT_NE((runs ? result.err : result.out).find(json ? kJson : kShown), std::string::npos)
          << what << ":\n" << result.out << result.err;
    }
  }
}

// The agent's lines name the sessions of a firing: a smoke test of one
// firing a few seconds ahead, of an event whose hostile session is not stored.
TEST(CliTerminalTest, TheAgentsLinesShowStoredNamesEscaped) {
  CliRunner cli;
  ASSERT_EQ(cli.Run({"new", "Plain", "--op", "backup"}).code, 0);
  {
    std::string error;
    std::unique_ptr<QSqliteProfile> profile = QSqliteProfile::Open(cli.profile(), {}, &error);
    ASSERT_NE(profile, nullptr) << error;
    QScheduleEditor editor;
    ASSERT_EQ(editor.Load(profile.get()), 1);
    QScheduledEventInfo info;
    void* event = nullptr;
    ASSERT_EQ(editor.CreateEvent(&event, info), QScheduleEditor::kOk);
    std::time_t const at = std::time(nullptr) + FiringLeadSeconds();
    std::tm utc{};
    gmtime_r(&at, &utc);
    char rule[64];
    std::strftime(rule, sizeof rule, "ONCE %H:%M:%S %Y-%m-%d", &utc);
    QEventTrigger trigger;
    ASSERT_EQ(trigger.Set(rule), 1);
    ASSERT_EQ(editor.CreateTrigger(event, &trigger), QScheduleEditor::kOk);
    QSessionRelationship relationship;
    ASSERT_EQ(relationship.Set(kHostile.c_str()), 1);
    ASSERT_EQ(editor.CreateRelationship(event, &relationship), QScheduleEditor::kOk);
    ASSERT_EQ(editor.Save(), 1);
  }
  std::string const err = cli.folder() + "/agent.err";
  std::string const command = "env -u KJOBS_TZ TZ=UTC timeout -s TERM " +
                              std::to_string(FiringLeadSeconds() + 3) + " \"" +
                              std::string(KJOBS_CLI_BINARY) + "\" --profile \"" + cli.profile() +
                              "\" agent -- /bin/true >/dev/null 2>\"" + err + "\"";
  int const status = std::system(command.c_str());
  EXPECT_NE(status, -1);
  std::ifstream in(err, std::ios::binary);
  std::string const said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find(kShown), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
}

}  // namespace
