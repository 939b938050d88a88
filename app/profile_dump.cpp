// Reading the whole profile for a dump (profile_dump.h): the key names of
// the tables, a walk of the sections of any store, and the filter of a
// store's one-pass scan.
#include "app/profile_dump.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "app/store_transaction.h"
#include "engines/engine_settings.h"
#include "options/option_keys.h"
#include "schedule/event_keys.h"
#include "session/session_keys.h"
#include "stores/sqlite_scan.h"
#include "vocabulary/stock_strings.h"
#include "zones/schedule_zone.h"

namespace kjobs {

namespace {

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
  void Walk(std::vector<std::string> const& levels, std::vector<DumpedSection>* sections) {
    std::string const name = Joined(levels, "\t");
    DumpedSection section{levels, {}, {}};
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

// A scanned section as the dump shows it: of its keys those of KeyNames, in
// their order, secrets hidden; nothing when neither a shown key nor a list
// value is left.
bool Shown(kjobs::ScannedSection const& scanned, DumpedSection* section) {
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

}  // namespace

AppStatus DumpScanned(ProfileScan const& scan,
                      std::function<void(DumpedSection const&)> const& each) {
  DumpedSection section;
  unsigned long const status = scan([&](ScannedSection const& scanned) {
    if (Shown(scanned, &section)) each(section);
  });
  if (status != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", status);
  return AppOk();
}

AppStatus DumpSqliteProfile(std::string const& path,
                            std::function<void(DumpedSection const&)> const& each) {
  return DumpScanned(
      [&path](std::function<void(ScannedSection const&)> const& visit) {
        return ScanSqliteProfile(path, visit);
      },
      each);
}

AppStatus DumpProfile(QProfile* profile, std::vector<DumpedSection>* sections) {
  StoreTransaction through(profile);  // reads only: for their statuses
  Dumper dumper(&through);
  std::vector<DumpedSection> read;
  for (std::string const& top : dumper.TopSections()) dumper.Walk({top}, &read);
  if (through.ReadFailure() != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", through.ReadFailure());
  }
  *sections = std::move(read);
  return AppOk();
}

}  // namespace kjobs
