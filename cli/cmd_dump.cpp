// kjobs dump [--json]: the whole profile as readable text, one block per
// section (TABs in names shown as " / "), each key with its value as stored
// and each list value in order.
//
// The keys shown are those that kjobs writes, as the tables of the session,
// the schedule and the option sets give them (with the stock profile
// strings), in the tables' order. The keys those tables mark secret
// (password digests, transformed passwords, the encryption key) are not
// shown, only that they are there.
//
// A SQLite profile is read in one pass (stores/sqlite_scan.h): one read
// transaction, only the keys that are there, each section printed as it is
// read; a PostgreSQL profile likewise in one statement (QPgProfile::Scan).
// A profile store lists sections but not the keys of a section, so any
// other store is asked, section by section, for each key name of the
// tables.
#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <unordered_map>

#include "app/store_transaction.h"
#include "cli/commands.h"
#include "cli/shown_text.h"
#include "engines/engine_settings.h"
#include "options/option_keys.h"
#include "schedule/event_keys.h"
#include "session/session_keys.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_scan.h"
#include "vocabulary/stock_strings.h"
#include "zones/schedule_zone.h"

namespace kjobs {

namespace {

struct DumpOptions {
  bool json = false;
};

struct Section {
  std::vector<std::string> levels;
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> list;
};

std::vector<std::string> StockTexts() {
  std::vector<std::string> texts;
  for (unsigned int id = 0; id < 0x100; ++id) {
    QString text;
    if (GetStockProfileString(&text, id)) texts.push_back(text.Str());
  }
  return texts;
}

// One key that kjobs writes, as the library's tables give it.
struct DumpedKey {
  std::string name;
  bool secret = false;
};

// Every key name kjobs writes, each once: a session's, an event's and the
// option sets' in the order in which they write them, then the other stock
// profile strings.
std::vector<DumpedKey> const& KeyNames() {
  static std::vector<DumpedKey> const kNames = [] {
    std::vector<DumpedKey> names;
    std::set<std::string> seen;
    auto add = [&](std::string const& name, bool secret) {
      if (seen.insert(name).second) names.push_back({name, secret});
    };
    for (kjobs::KeyTable const& table :
         {kjobs::SessionKeys(), kjobs::EventKeys(), kjobs::SmeGenericOptionKeys(),
          kjobs::SmeOptions0001Keys(), kjobs::SmeOptions0002Keys(), kjobs::NmeQfsOptionKeys(),
          kjobs::ScheduleZoneKeys(), kjobs::EngineSettingsKeys()}) {
      for (kjobs::StoredKey const& key : table) add(key.name, key.secret);
    }
    for (std::string const& text : StockTexts()) add(text, false);
    return names;
  }();
  return kNames;
}

std::string Joined(std::vector<std::string> const& levels, char const* separator) {
  std::string joined;
  for (std::size_t i = 0; i < levels.size(); ++i) joined += (i ? separator : "") + levels[i];
  return joined;
}

class Dumper {
 public:
  explicit Dumper(QProfile* profile) : profile_(profile) { profile_->GetContext(&context_); }

  // The sections at the top of the profile: all of them when the store lists
  // the top level (not every store does), else those among the names kjobs
  // gives top sections.
  std::vector<std::string> TopSections() {
    std::vector<std::string> top;
    unsigned long const status = Children("", &top);
    if (status == kProfileOk || status == kProfileEndOfList) return top;
    top.clear();
    std::vector<std::string> candidates = StockTexts();
    candidates.push_back("Schedule");
    for (std::string const& name : candidates) {
      int exists = 0;
      if (profile_->SectionExists(name, &exists, context_) == kProfileOk && exists) {
        top.push_back(name);
      }
    }
    return top;
  }

  // Reads the section at levels and every section below it into *sections.
  void Walk(std::vector<std::string> const& levels, std::vector<Section>* sections) {
    std::string const name = Joined(levels, "\t");
    Section section{levels, {}, {}};
    for (DumpedKey const& key : KeyNames()) {
      QString value;
      if (profile_->GetString(name, key.name, &value, context_) != kProfileOk) continue;
      std::string shown = value.Str();
      if (key.secret && !shown.empty()) shown = "(hidden)";
      // A session without a device stores the bare separator of an empty kind.
      if (key.name == "Device" && shown == ":") shown = "(none)";
      section.keys.emplace_back(key.name, shown);
    }
    QString value;
    unsigned long cursor = 0;
    for (unsigned long status = profile_->GetFirstListValue(name, &value, &cursor, context_);
         status == kProfileOk; status = profile_->GetNextListValue(&value, &cursor, context_)) {
      section.list.push_back(value.Str());
    }
    if (!section.keys.empty() || !section.list.empty()) sections->push_back(section);
    std::vector<std::string> children;
    Children(name, &children);
    for (std::string const& child : children) {
      std::vector<std::string> below = levels;
      below.push_back(child);
      Walk(below, sections);
    }
  }

 private:
  // The names one level below prefix, all read before any is visited.
  unsigned long Children(std::string const& prefix, std::vector<std::string>* names) {
    QString name;
    unsigned long cursor = 0;
    unsigned long status = profile_->GetFirstSection(prefix, &name, &cursor, context_);
    unsigned long const first = status;
    while (status == kProfileOk) {
      names->push_back(name.Str());
      status = profile_->GetNextSection(&name, &cursor, context_);
    }
    return first;
  }

  QProfile* profile_;  // borrowed
  unsigned long context_ = 0;
};

// text in ASCII lower case into *lower, as the stores fold names.
void Lower(std::string const& text, std::string* lower) {
  lower->assign(text);
  for (char& c : *lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Prints sections one at a time, as text or as the elements of one JSON
// array.
class SectionPrinter {
 public:
  SectionPrinter(std::ostream& out, bool json) : out_(out), json_(json) {
    if (json_) array_.emplace(out_);
  }

  void Print(Section const& section) {
    if (json_) {
      nlohmann::ordered_json keys = nlohmann::ordered_json::object();
      for (auto const& [key, value] : section.keys) keys[key] = value;
      array_->Add({{"section", section.levels}, {"keys", keys}, {"list", section.list}});
      return;
    }
    // Made whole, then written at once: one write per section.
    text_.clear();
    if (printed_++ != 0) text_ += '\n';
    text_ += '[';
    for (std::size_t i = 0; i < section.levels.size(); ++i) {
      if (i != 0) text_ += " / ";
      kjobs::AppendShownText(&text_, section.levels[i]);
    }
    text_ += "]\n";
    for (auto const& [key, value] : section.keys) {
      text_ += key;
      text_ += " = ";
      kjobs::AppendShownText(&text_, value);
      text_ += '\n';
    }
    for (std::size_t at = 0; at < section.list.size(); ++at) {
      text_ += '[';
      text_ += std::to_string(at + 1);
      text_ += "] ";
      kjobs::AppendShownText(&text_, section.list[at]);
      text_ += '\n';
    }
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  }

  void End() {
    if (json_) array_->End();
  }

 private:
  std::ostream& out_;
  bool json_;
  std::optional<kjobs::JsonArrayWriter> array_;
  std::size_t printed_ = 0;
  std::string text_;
};

// A scanned section as the dump shows it: of its keys those of KeyNames, in
// their order, secrets hidden; nothing when neither a shown key nor a list
// value is left.
bool Shown(kjobs::ScannedSection const& scanned, Section* section) {
  static std::unordered_map<std::string, std::size_t> const kIndex = [] {
    std::unordered_map<std::string, std::size_t> index;
    std::string lower;
    for (std::size_t i = 0; i < KeyNames().size(); ++i) {
      Lower(KeyNames()[i].name, &lower);
      index.emplace(lower, i);
    }
    return index;
  }();
  // The names as kjobs writes them, most stored names; others folded.
  static std::unordered_map<std::string, std::size_t> const kExact = [] {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < KeyNames().size(); ++i) index.emplace(KeyNames()[i].name, i);
    return index;
  }();
  thread_local std::string lower;
  thread_local std::vector<std::pair<std::size_t, std::string const*>> shown;
  shown.clear();
  for (auto const& [name, value] : scanned.keys) {
    auto found = kExact.find(name);
    if (found == kExact.end()) {
      Lower(name, &lower);
      found = kIndex.find(lower);
      if (found == kIndex.end()) continue;
    }
    shown.emplace_back(found->second, &value);
  }
  if (shown.empty() && scanned.list.empty()) return false;
  std::sort(shown.begin(), shown.end(),
            [](auto const& a, auto const& b) { return a.first < b.first; });
  section->levels = scanned.levels;
  section->keys.resize(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    DumpedKey const& key = KeyNames()[shown[i].first];
    std::string const& value = *shown[i].second;
    section->keys[i].first = key.name;
    if (key.secret && !value.empty()) {
      section->keys[i].second = "(hidden)";
    } else if (key.name == "Device" && value == ":") {
      section->keys[i].second = "(none)";
    } else {
      section->keys[i].second = value;
    }
  }
  section->list = scanned.list;
  return true;
}

Outcome run_dump(Invocation& invocation, DumpOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome const open = invocation.Open(ProfileMode::kRead, &opened);
  if (!open.ok()) return open;
  std::string const name = ResolveProfileName(invocation.profile);
  if (!invocation.store && !QPgProfile::IsConnectionUri(name)) {
    SectionPrinter printer(*invocation.out, options.json);
    Section section;
    unsigned long const status =
        kjobs::ScanSqliteProfile(name, [&](kjobs::ScannedSection const& scanned) {
          if (Shown(scanned, &section)) printer.Print(section);
        });
    if (status != kProfileOk) {
      return Failure(StatusOfStore(status), StoreMessage("cannot read the profile", status));
    }
    printer.End();
    return Success();
  }
  if (auto* server = dynamic_cast<QPgProfile*>(opened->profile()->Store())) {
    SectionPrinter printer(*invocation.out, options.json);
    Section section;
    unsigned long const status = server->Scan([&](kjobs::ScannedSection const& scanned) {
      if (Shown(scanned, &section)) printer.Print(section);
    });
    if (status != kProfileOk) {
      return Failure(StatusOfStore(status), StoreMessage("cannot read the profile", status));
    }
    printer.End();
    return Success();
  }
  StoreTransaction through(opened->profile());  // reads only: for their statuses
  Dumper dumper(&through);
  std::vector<Section> sections;
  for (std::string const& top : dumper.TopSections()) dumper.Walk({top}, &sections);
  if (through.ReadFailure() != kProfileOk) {
    return Failure(StatusOfStore(through.ReadFailure()),
                   StoreMessage("cannot read the profile", through.ReadFailure()));
  }

  SectionPrinter printer(*invocation.out, options.json);
  for (Section const& section : sections) printer.Print(section);
  printer.End();
  return Success();
}

}  // namespace

void setup_dump(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App* sub = app.add_subcommand("dump", "Print the whole profile");
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_dump);
}

}  // namespace kjobs
