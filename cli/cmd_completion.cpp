// kjobs completion bash|zsh: a completion script for the shell, made from
// the command line's own declarations, so that it offers exactly the
// commands and options this kjobs takes. Installed beside the command; to
// try one at once: source <(kjobs completion bash).
//
// Where a value is due, the script asks this kjobs for the words the profile
// holds: `kjobs completion words sessions|events|fields|zones` (a command
// the help does not list) prints them one a line, and prints nothing, with
// exit 0, when the profile cannot be read; the script bounds its wait.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "app/schedule_view.h"
#include "app/session_fields.h"
#include "app/sessions_view.h"
#include "cli/commands.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

// Every command path below app ("event trigger") with the words offered
// after it: its commands, then its options.
void Gather(CLI::App const& app, std::string const& path,
            std::map<std::string, std::string>* offered) {
  std::string words;
  for (CLI::App const* sub : app.get_subcommands([](CLI::App const*) { return true; })) {
    if (!sub->get_group().empty()) words += (words.empty() ? "" : " ") + sub->get_name();
  }
  for (CLI::Option const* option : app.get_options()) {
    for (std::string const& name : option->get_lnames()) {
      words += (words.empty() ? "--" : " --") + name;
    }
  }
  (*offered)[path] = words;
  for (CLI::App const* sub : app.get_subcommands([](CLI::App const*) { return true; })) {
    if (sub->get_group().empty()) continue;  // not for people to type
    Gather(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), offered);
  }
}

// What each command takes in its positional places, by index, the last
// repeating: "sessions", "events", "fields" (FIELD=), "zones", "files" or
// "-" (nothing to offer).
std::map<std::string, std::string> const& PositionalWords() {
  static std::map<std::string, std::string> const kWords = {
      {"show", "sessions"},          {"set", "sessions fields"},
      {"select", "sessions files"},  {"unselect", "sessions files"},
      {"copy", "sessions -"},        {"rename", "sessions -"},
      {"delete", "sessions"},        {"event show", "events"},
      {"event set", "events"},       {"event enable", "events"},
      {"event disable", "events"},   {"event remove", "events"},
      {"event trigger add", "events -"}, {"event trigger remove", "events -"},
      {"run", "events -"},           {"history", "events"},
      {"zone set", "zones"},         {"new", "-"},
  };
  return kWords;
}

// The long options that take a value, " --a --b ", for the script to skip
// their values when counting positional places.
std::string ValueOptions(CLI::App const& app) {
  std::set<std::string> names;
  std::vector<CLI::App const*> pending = {&app};
  while (!pending.empty()) {
    CLI::App const* at = pending.back();
    pending.pop_back();
    for (CLI::Option const* option : at->get_options()) {
      if (option->get_type_size_max() == 0) continue;
      for (std::string const& name : option->get_lnames()) names.insert("--" + name);
    }
    for (CLI::App const* sub : at->get_subcommands([](CLI::App const*) { return true; })) {
      pending.push_back(sub);
    }
  }
  std::string listed = " ";
  for (std::string const& name : names) listed += name + " ";
  return listed;
}

// ":event:event add:...:": the paths, for a shell to look a word up in.
std::string KnownPaths(std::map<std::string, std::string> const& offered) {
  // A colon on both sides of each path lets the scripts look for ":event:", which a mere part such
  // as "eve" does not match. The root's empty path is left out.
  std::string known = ":";
  for (auto const& [path, words] : offered) {
    if (!path.empty()) known += path + ":";
  }
  return known;
}

// The shell function both scripts share (bash and zsh read it alike):
// _kjobs_words KIND prints the profile's words of KIND, bounded in time and
// silent on failure.
char const kWordsFunction[] =
    "_kjobs_words() {\n"
    "  local -a bound=() profile=()\n"
    "  command -v timeout >/dev/null 2>&1 && bound=(timeout 2)\n"
    "  [[ -n $_kjobs_profile ]] && profile=(--profile \"$_kjobs_profile\")\n"
    "  \"${bound[@]}\" \"$_kjobs_command\" \"${profile[@]}\" completion words \"$1\" 2>/dev/null\n"
    "}\n";

void WriteBash(std::ostream& out, std::map<std::string, std::string> const& offered,
               std::string const& valued) {
  out << "# bash completion for kjobs; made by `kjobs completion bash`.\n"
      << kWordsFunction
      << "_kjobs() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local known='"
      << KnownPaths(offered) << "' valued='" << valued
      << "' at='' candidate i n=0 kind='' places w\n"
         "  local _kjobs_command=${COMP_WORDS[0]} _kjobs_profile=''\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    case $w in\n"
         "      --profile=*) _kjobs_profile=${w#--profile=}; continue ;;\n"
         "      --profile) _kjobs_profile=${COMP_WORDS[i+1]}; ((i++)); continue ;;\n"
         "      --) n=-1; break ;;\n"
         "      -*) [[ $valued == *\" $w \"* ]] && ((i++)); continue ;;\n"
         "    esac\n"
         "    candidate=${at:+$at }$w\n"
         "    if [[ $known == *\":$candidate:\"* ]]; then at=$candidate; n=0; else ((n++)); fi\n"
         "  done\n"
         "  case $prev in\n"
         "    --profile) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    --op) if [[ $at == sessions ]]; then kind=ops-all; else kind=ops; fi ;;\n"
         "    --session) kind=sessions ;;\n"
         "    --tz) kind=zones ;;\n"
         "    --set) kind=fields ;;\n"
         "    *) [[ $valued == *\" $prev \"* ]] && kind=- ;;\n"
         "  esac\n"
         "  ((n < 0)) && kind=files  # the command to run, after --\n"
         "  if [[ -z $kind && $cur != -* ]]; then\n"
         "    case $at in\n";
  for (auto const& [path, words] : PositionalWords()) {
    out << "      '" << path << "') places='" << words << "' ;;\n";
  }
  out << "    esac\n"
         "    if [[ -n $places ]]; then\n"
         "      local -a slots=($places)\n"
         "      ((n < ${#slots[@]})) && kind=${slots[n]} || kind=${slots[${#slots[@]}-1]}\n"
         "    fi\n"
         "  fi\n"
         "  local IFS=$'\\n'\n"
         "  case $kind in\n"
         "    ops) COMPREPLY=($(compgen -W $'backup\\nrestore\\ncompare' -- \"$cur\")); return ;;\n"
         "    ops-all) COMPREPLY=($(compgen -W $'backup\\nrestore\\ncompare\\nall' -- \"$cur\")); return ;;\n"
         "    files) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    -) return ;;\n"
         "    fields) compopt -o nospace 2>/dev/null\n"
         "      COMPREPLY=($(compgen -W \"$(_kjobs_words fields)\" -- \"$cur\")); return ;;\n"
         "    ?*) compopt -o filenames 2>/dev/null\n"
         "      COMPREPLY=($(compgen -W \"$(_kjobs_words \"$kind\")\" -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  local words\n"
         "  case $at in\n";
  for (auto const& [path, words] : offered) {
    out << "    '" << path << "') words='" << words << "' ;;\n";
  }
  out << "  esac\n"
         "  IFS=$' \\t\\n'\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _kjobs kjobs\n";
}

void WriteZsh(std::ostream& out, std::map<std::string, std::string> const& offered,
              std::string const& valued) {
  out << "#compdef kjobs\n"
         "# zsh completion for kjobs; made by `kjobs completion zsh`.\n"
      << kWordsFunction
      << "_kjobs() {\n"
         "  local known='"
      << KnownPaths(offered) << "' valued='" << valued
      << "' at='' candidate i n=0 kind='' places w offered\n"
         "  local _kjobs_command=${words[1]} _kjobs_profile=''\n"
         "  for ((i = 2; i < CURRENT; i++)); do\n"
         "    w=${words[i]}\n"
         "    case $w in\n"
         "      --profile=*) _kjobs_profile=${w#--profile=}; continue ;;\n"
         "      --profile) _kjobs_profile=${words[i+1]}; ((i++)); continue ;;\n"
         "      --) n=-1; break ;;\n"
         "      -*) [[ $valued == *\" $w \"* ]] && ((i++)); continue ;;\n"
         "    esac\n"
         "    candidate=${at:+$at }$w\n"
         "    if [[ $known == *\":$candidate:\"* ]]; then at=$candidate; n=0; else ((n++)); fi\n"
         "  done\n"
         "  case ${words[CURRENT-1]} in\n"
         "    --profile) _files; return ;;\n"
         "    --op) if [[ $at == sessions ]]; then kind=ops-all; else kind=ops; fi ;;\n"
         "    --session) kind=sessions ;;\n"
         "    --tz) kind=zones ;;\n"
         "    --set) kind=fields ;;\n"
         "    *) [[ $valued == *\" ${words[CURRENT-1]} \"* ]] && kind=- ;;\n"
         "  esac\n"
         "  ((n < 0)) && kind=files  # the command to run, after --\n"
         "  if [[ -z $kind && ${words[CURRENT]} != -* ]]; then\n"
         "    case $at in\n";
  for (auto const& [path, words] : PositionalWords()) {
    out << "      '" << path << "') places='" << words << "' ;;\n";
  }
  out << "    esac\n"
         "    if [[ -n $places ]]; then\n"
         "      local -a slots=(${=places})\n"
         "      if ((n < ${#slots})); then kind=${slots[n+1]}; else kind=${slots[-1]}; fi\n"
         "    fi\n"
         "  fi\n"
         "  case $kind in\n"
         "    ops) compadd backup restore compare; return ;;\n"
         "    ops-all) compadd backup restore compare all; return ;;\n"
         "    files) _files; return ;;\n"
         "    -) return ;;\n"
         "    fields) compadd -S '' -- ${(f)\"$(_kjobs_words fields)\"}; return ;;\n"
         "    ?*) compadd -- ${(f)\"$(_kjobs_words $kind)\"}; return ;;\n"
         "  esac\n"
         "  case $at in\n";
  for (auto const& [path, words] : offered) {
    out << "    '" << path << "') offered='" << words << "' ;;\n";
  }
  out << "  esac\n"
         "  compadd -- ${=offered}\n"
         "}\n"
         "_kjobs \"$@\"\n";
}

// The zone names of the system's tz database (TZDIR, else
// /usr/share/zoneinfo): its files below folders that start with a capital,
// and UTC and its kin at the top; never the trees of other rules (posix/,
// right/) nor the files each machine sets itself (localtime, posixrules).
std::vector<std::string> ZoneNames() {
  char const* dir = std::getenv("TZDIR");
  std::filesystem::path const root = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  std::vector<std::string> names;
  std::error_code failed;
  std::filesystem::recursive_directory_iterator it(root, failed), end;
  for (; !failed && it != end; it.increment(failed)) {
    std::string const name = it->path().lexically_relative(root).string();
    bool const capital = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    if (it->is_directory(failed)) {
      if (!capital) it.disable_recursion_pending();
      continue;
    }
    if (capital && name.find('.') == std::string::npos && it->is_regular_file(failed)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct WordsOptions {
  std::string kind;
};

// The profile's words of one kind, one a line; nothing when it cannot be read.
Outcome run_completion_words(Invocation& invocation, WordsOptions const& options) {
  std::vector<std::string> words;
  if (options.kind == "fields") {
    for (std::string const& name : SettableFieldNames()) words.push_back(name + "=");
  } else if (options.kind == "zones") {
    words = ZoneNames();
  } else {
    std::unique_ptr<OpenProfile> opened;
    if (!invocation.Open(ProfileMode::kRead, &opened).ok()) return Success();
    if (options.kind == "sessions") {
      std::vector<SessionRow> rows;
      if (ReadSessions(opened->profile(), std::nullopt, &rows).ok()) {
        for (SessionRow const& row : rows) words.push_back(row.name);
      }
    } else {
      QScheduleEditor editor;
      if (editor.Load(opened->profile()) == 1) {
        for (EventView const& event : ReadSchedule(&editor)) {
          words.push_back(std::to_string(event.number));
        }
      }
    }
  }
  // A name a shell would act on is not offered: what is typed is exact.
  for (std::string const& word : words) {
    if (ShownText(word) == word) *invocation.out << word << '\n';
  }
  return Success();
}

struct CompletionOptions {
  bool zsh = false;
  // Borrowed, and walked only when the command runs, so commands declared after this one are
  // offered as well.
  CLI::App const* root = nullptr;
};

Outcome run_completion(Invocation& invocation, CompletionOptions const& options) {
  std::map<std::string, std::string> offered;
  Gather(*options.root, "", &offered);
  std::string const valued = ValueOptions(*options.root);
  if (options.zsh) {
    WriteZsh(*invocation.out, offered, valued);
  } else {
    WriteBash(*invocation.out, offered, valued);
  }
  return Success();
}

}  // namespace

void setup_completion(CLI::App& app, Invocation* invocation) {
  CLI::App* completion =
      app.add_subcommand("completion", "Print a shell completion script (bash or zsh)");
  completion->require_subcommand(1);
  for (bool const zsh : {false, true}) {
    auto options = std::make_shared<CompletionOptions>();
    options->zsh = zsh;
    options->root = &app;
    CLI::App* sub = completion->add_subcommand(
        zsh ? "zsh" : "bash",
        zsh ? "The completion script for zsh (a _kjobs for $fpath)"
            : "The completion script for bash (source it, or put it in bash-completion's folder)");
    RunWhenChosen(sub, invocation, options, run_completion);
  }
  // For the scripts alone: in no group, so the help does not list it.
  auto words = std::make_shared<WordsOptions>();
  CLI::App* listed = completion->add_subcommand("words", "The profile's words of one kind");
  listed->group("");
  listed->add_option("KIND", words->kind, "sessions, events, fields or zones")
      ->required()
      ->check(CLI::IsMember({"sessions", "events", "fields", "zones"}));
  RunWhenChosen(listed, invocation, words, run_completion_words);
}

}  // namespace kjobs
