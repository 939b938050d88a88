/*
 * Checks the fixed texts that profile sections and reports are named with, the building of session
 * section names, the mapping between session types and their texts, and the loading of strings
 * from a message catalog. Most tests run a table of cases through one loop and name the failing
 * input in the message. Output strings start with a marker such as "old" or "unchanged", which
 * shows whether a call replaced the text or left it alone. The last test also changes the
 * environment and writes to a temporary folder, and undoes both before its final checks.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "outside/base_services.h"
#include "vocabulary/module_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/session_type.h"
#include "vocabulary/stock_strings.h"

using kjobs::detail::GetModuleResource;
using kjobs::detail::kDefaultBackupNameId;
using kjobs::detail::kSectionSeparator;

namespace {

namespace fs = std::filesystem;

TEST(StockStringsTest, EveryEntry) {
  struct Case {
    unsigned int id;
    char const* text;
  } const cases[] = {
      {0x00, "General"},
      {0x01, "User"},
      {0x02, "Selection Set"},
      {0x03, "Session"},
      {0x10, "Operation"},
      {0x11, "Backup"},
      {0x12, "Restore"},
      {0x13, "Compare"},
      {0x14, "Device"},
      {0x15, "Backup Type"},
      {0x16, "Compare After"},
      {0x17, "Rotation Family"},
      {0x18, "Rotation Set"},
      {0x19, "Template"},
      {0x1A, "Session Version"},
      {0x1B, "Report Flags"},
      {0x1C, "Unattended Operation"},
      {0x1D, "SME Id"},
      {0x1E, "Hidden"},
      {0x1F, "Backup Catalog"},
      {0x40, "Description"},
      {0x41, "Created"},
      {0x42, "Updated"},
      {0x50, "Computer"},
      {0x51, "Author"},
      {0x60, "NME Options"},
      {0x61, "SME Options"},
      {0x62, "UI Options"},
      {0x63, "Generic"},
  };
  for (Case const& c : cases) {
    // The old text must be replaced, not added to.
    QString text("old");
    EXPECT_EQ(GetStockProfileString(&text, c.id), 1) << c.id;
    EXPECT_EQ(text.Str(), c.text) << c.id;
  }
}

TEST(StockStringsTest, IdsBetweenEntriesAreNotFound) {
  // The neighbours of each run of ids: 4 follows 0x03, 0x0F comes just before 0x10, 0x20 just
  // after 0x1F, and so on. 0x100 would find "General" if the id were cut to its low byte, and
  // 0xFFFFFFFF is the largest id.
  unsigned int const ids[] = {4, 0x0F, 0x20, 0x3F, 0x43, 0x4F, 0x52, 0x5F, 0x64, 0x100, 0xFFFFFFFF};
  for (unsigned int id : ids) {
    QString text("unchanged");
    EXPECT_EQ(GetStockProfileString(&text, id), 0) << id;
    EXPECT_EQ(text.Str(), "unchanged") << id;
  }
}

// For the two ids that are not found, the expected text is the marker itself, so a single
// comparison covers both outcomes.
TEST(StockStringsTest, ReportStrings) {
  struct Case {
    ReportStringId id;
    int found;
    char const* text;
  } const cases[] = {
      {kReportSummary, 1, "Summary"},
      {kReportErrors, 1, "Errors"},
      {kReportSkippedFiles, 1, "Skipped Files"},
      {kReportProcessedFiles, 1, "Processed Files"},
      {static_cast<ReportStringId>(4), 0, "unchanged"},
      {static_cast<ReportStringId>(-1), 0, "unchanged"},
  };
  for (Case const& c : cases) {
    QString text("unchanged");
    EXPECT_EQ(GetStockReportString(&text, c.id), c.found) << c.id;
    EXPECT_EQ(text.Str(), c.text) << c.id;
  }
}

// The name goes in as it is: blanks are not trimmed, an empty name still leaves the separator at
// the end, and a tab is not escaped.
TEST(SectionsTest, SessionSectionCopiesTheNameExactly) {
  struct Case {
    char const* name;
    char const* section;
  } const cases[] = {
      {"", "Session\t"},
      {"Nightly", "Session\tNightly"},
      {" Spaced Name ", "Session\t Spaced Name "},
      {"Two\tLevels", "Session\tTwo\tLevels"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(GetSessionSection(c.name).Str(), c.section) << c.name;
  }
  EXPECT_EQ(std::string(kSectionSeparator), "\t");
  // A tab inside the name thus splits it into levels of its own: "Session", "Two" and "Levels"
  // make three.
  QString twoLevels = GetSessionSection("Two\tLevels");
  QString level;
  int levels = 0;
  while (twoLevels.ExtractToken(&level, kSectionSeparator)) ++levels;
  EXPECT_EQ(levels, 3);
}

// Values outside the three types, negative ones included, read as "Backup".
TEST(SectionsTest, SessionTypeTexts) {
  struct Case {
    int type;
    char const* text;
  } const cases[] = {
      {0, "Backup"}, {1, "Restore"}, {2, "Compare"},
      {3, "Backup"}, {-1, "Backup"}, {1000, "Backup"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(GetSessionTypeString(static_cast<SessionType>(c.type)).Str(), c.text) << c.type;
  }
  // Only the real types survive the way there and back; 3 would become "Backup" and return as
  // kBackupSession.
  for (SessionType type : {kBackupSession, kRestoreSession, kCompareSession}) {
    EXPECT_EQ(GetSessionTypeFromString(GetSessionTypeString(type)), type);
  }
}

// The match is exact, so another case or a trailing blank is enough to miss, and whatever misses
// counts as a backup.
TEST(SectionsTest, TextToSessionType) {
  struct Case {
    char const* text;
    SessionType type;
  } const cases[] = {
      {"Backup", kBackupSession},   {"Restore", kRestoreSession}, {"Compare", kCompareSession},
      {"", kBackupSession},         {"Verify", kBackupSession},   {"restore", kBackupSession},
      {"Restore ", kBackupSession},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(GetSessionTypeFromString(c.text), c.type) << c.text;
  }
  // The stock string is the left operand, so a case-insensitive text does
  // not make the comparison ignore case.
  QString insensitive("COMPARE");
  insensitive.SetCaseSensitive(0);
  EXPECT_EQ(GetSessionTypeFromString(insensitive), kBackupSession);
}

// Nothing is loaded in the test itself: the resource must already be there when it is first asked
// for.
TEST(ModuleTest, ResourceIsLoadedAtStartUp) {
  Resource* resource = GetModuleResource();
  // Fatal, as the lines below use the pointer.
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->IsLoaded(), 1);
  QString name("old");
  EXPECT_EQ(resource->LoadString(name, kDefaultBackupNameId), 1);
  EXPECT_EQ(name.Str(), "Untitled Backup");
  QString missing("unchanged");
  EXPECT_EQ(resource->LoadString(missing, 1), 0);
  EXPECT_EQ(missing.Str(), "unchanged");
}

// Each name is tried on a resource that has just loaded a good catalog, so a failed load must also
// close the earlier one. The list holds an unknown name, an empty one, null and two with slashes
// in them.
TEST(ResourceTest, MissingModuleLeavesAUsableResource) {
  char const* const names[] = {"NOSUCHMODULE", "", nullptr, "../share/kjobs/HLPRS", "/HLPRS"};
  for (char const* name : names) {
    Resource resource;
    resource.LoadFile("HLPRS", 1);
    ASSERT_EQ(resource.IsLoaded(), 1);
    resource.LoadFile(name, 1);  // drops the catalog that was open
    EXPECT_EQ(resource.IsLoaded(), 0) << (name ? name : "null");
    QString text("unchanged");
    EXPECT_EQ(resource.LoadString(text, kDefaultBackupNameId), 0);
    EXPECT_EQ(text.Str(), "unchanged");
  }
  // A resource that never loaded anything must fail in the same quiet way.
  Resource fresh;
  QString text("unchanged");
  EXPECT_EQ(fresh.LoadString(text, kDefaultBackupNameId), 0);
  EXPECT_EQ(text.Str(), "unchanged");
}

TEST(ResourceTest, NlsPathIsSearchedFirst) {
  // The built catalog, copied under a module name that exists nowhere else.
  fs::path const built = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" /
                         "kjobs" / "HLPRS.cat";
  // The catalog is looked for relative to the running test program, in share/kjobs beside the
  // program's own folder.
  ASSERT_TRUE(fs::exists(built)) << built;
  char const* base = std::getenv("KJOBS_TEST_TMPDIR");
  fs::path const root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and folder
  // holds the real name afterwards.
  std::string folder = (root / "nls-XXXXXX").string();
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  fs::copy_file(built, fs::path(folder) / "KJOBSNLSTEST.cat");

  char const* const saved = std::getenv("NLSPATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string const savedValue = saved != nullptr ? saved : "";
  // %N stands for the catalog's name, so the search looks for KJOBSNLSTEST.cat in the new folder.
  ASSERT_EQ(setenv("NLSPATH", (folder + "/%N.cat").c_str(), 1), 0);
  Resource resource;
  resource.LoadFile("KJOBSNLSTEST", 1);
  // Restored before any check on the result, so that a failure cannot leak the setting into other
  // tests. An unset variable is unset again, not left empty.
  if (saved != nullptr) {
    setenv("NLSPATH", savedValue.c_str(), 1);
  } else {
    unsetenv("NLSPATH");
  }
  // The file is gone before LoadString runs, so the text must come from what LoadFile has already
  // opened.
  fs::remove_all(folder);

  QString text;
  EXPECT_EQ(resource.LoadString(text, kDefaultBackupNameId), 1);
  EXPECT_EQ(text.Str(), "Untitled Backup");
}

}  // namespace
