// kjobs dump [--json]: the whole profile as readable text, one block per
// section (TABs in names shown as " / "), each key with its value as stored
// (secrets hidden) and each list value in order. What is read, and how, is
// the application layer's (app/profile_dump.h); a SQLite or PostgreSQL
// profile's sections are printed as they are read.
#include <algorithm>
#include <iostream>
#include <optional>

#include "app/profile_dump.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/shown_text.h"
#include "stores/pg_profile.h"

namespace kjobs {

namespace {

struct DumpOptions {
  bool json = false;
};

// Prints sections one at a time, as text or as the elements of one JSON
// array.
class SectionPrinter {
 public:
  SectionPrinter(std::ostream& out, bool json) : out_(out), json_(json) {
    if (json_) array_.emplace(out_);
  }

  void Print(DumpedSection const& section) {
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

Outcome run_dump(Invocation& invocation, DumpOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome const open = invocation.Open(ProfileMode::kRead, &opened);
  if (!open.ok()) return open;
  std::string const name = ResolveProfileName(invocation.profile);
  SectionPrinter printer(*invocation.out, options.json);
  auto print = [&](DumpedSection const& section) { printer.Print(section); };
  AppStatus read;
  if (!invocation.store && !QPgProfile::IsConnectionUri(name)) {
    read = DumpSqliteProfile(name, print);
  } else if (auto* server = dynamic_cast<QPgProfile*>(opened->profile()->Store())) {
    read = DumpScanned(
        [server](std::function<void(ScannedSection const&)> const& visit) { return server->Scan(visit); },
        print);
  } else {
    // Every section is read before the first is printed.
    std::vector<DumpedSection> sections;
    read = DumpProfile(opened->profile(), &sections);
    if (read.ok()) std::for_each(sections.begin(), sections.end(), print);
  }
  Outcome const outcome = OutcomeOf(read);
  if (!outcome.ok()) return outcome;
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
