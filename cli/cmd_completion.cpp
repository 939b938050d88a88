// kjobs completion bash|zsh: a completion script for the shell, made from
// the command line's own declarations, so that it offers exactly the
// commands and options this kjobs takes. Installed beside the command; to
// try one at once: source <(kjobs completion bash).
#include <iostream>
#include <map>

#include "cli/commands.h"
#include "cli/parse_errors.h"

namespace kjobs {

namespace {

// Every command path below app ("event trigger") with the words offered
// after it: its commands, then its options.
void Gather(CLI::App const& app, std::string const& path,
            std::map<std::string, std::string>* offered) {
  std::string words;
  // Puts spaces between the words only. Commands add and list with an option --json give "add list
  // --json".
  for (std::string const& name : kjobs::CommandNames(app)) words += (words.empty() ? "" : " ") + name;
  for (CLI::Option const* option : app.get_options()) {
    // The long names come without their dashes, which are put back here. Positionals and options
    // with only a short name have none and add nothing.
    for (std::string const& name : option->get_lnames()) {
      words += (words.empty() ? "--" : " --") + name;
    }
  }
  (*offered)[path] = words;
  // The filter that accepts everything matters: without a filter, CLI11 returns just the
  // subcommands met while parsing, not all those declared.
  for (CLI::App const* sub : app.get_subcommands([](CLI::App const*) { return true; })) {
    // The root has the empty path, so its commands get no leading space: "event" first, then
    // "event add" one level down.
    Gather(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), offered);
  }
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

// The script walks the words before the cursor and extends the path in at whenever the longer path
// is known. In "kjobs --profile x event add" it skips --profile with its value, then reaches
// "event" and "event add"; any other word leaves at unchanged. The names go inside single quotes,
// so none may contain one. The values offered for --op are written out here by hand and do not
// follow the declarations.
void WriteBash(std::ostream& out, std::map<std::string, std::string> const& offered) {
  out << "# bash completion for kjobs; made by `kjobs completion bash`.\n"
         "_kjobs() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local known='"
      << KnownPaths(offered)
      << "' at='' candidate i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      --profile|--wait) ((i++)); continue ;;\n"
         "    esac\n"
         "    candidate=${at:+$at }${COMP_WORDS[i]}\n"
         "    [[ $known == *\":$candidate:\"* ]] && at=$candidate\n"
         "  done\n"
         "  case $prev in\n"
         "    --profile) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    --op) COMPREPLY=($(compgen -W 'backup restore compare all' -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  local words\n"
         "  case $at in\n";
  // The root's entry has the empty path and serves as the case where no command has been typed
  // yet.
  for (auto const& [path, words] : offered) {
    out << "    '" << path << "') words='" << words << "' ;;\n";
  }
  out << "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _kjobs kjobs\n";
}

// The same walk as for bash, with zsh's own variables: words counts from 1 and holds the command
// first, so the loop starts at 2. The list is called offered because words is taken by the
// completion system.
void WriteZsh(std::ostream& out, std::map<std::string, std::string> const& offered) {
  // The #compdef tag has to be the very first line, for that is where compinit looks for it.
  out << "#compdef kjobs\n"
         "# zsh completion for kjobs; made by `kjobs completion zsh`.\n"
         "_kjobs() {\n"
         "  local known='"
      << KnownPaths(offered)
      << "' at='' candidate i offered\n"
         "  for ((i = 2; i < CURRENT; i++)); do\n"
         "    case ${words[i]} in\n"
         "      --profile|--wait) ((i++)); continue ;;\n"
         "    esac\n"
         "    candidate=${at:+$at }${words[i]}\n"
         "    [[ $known == *\":$candidate:\"* ]] && at=$candidate\n"
         "  done\n"
         "  case ${words[CURRENT-1]} in\n"
         "    --profile) _files; return ;;\n"
         "    --op) compadd backup restore compare all; return ;;\n"
         "  esac\n"
         "  case $at in\n";
  for (auto const& [path, words] : offered) {
    out << "    '" << path << "') offered='" << words << "' ;;\n";
  }
  // zsh does not split a plain parameter, hence ${=offered}; the -- keeps offered words such as
  // --json from being read as compadd's own options. The call at the end is needed because zsh
  // autoloads the file as the function's body, so the first completion would otherwise only define
  // it.
  out << "  esac\n"
         "  compadd -- ${=offered}\n"
         "}\n"
         "_kjobs \"$@\"\n";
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
  if (options.zsh) {
    WriteZsh(*invocation.out, offered);
  } else {
    WriteBash(*invocation.out, offered);
  }
  return Success();
}

}  // namespace

void setup_completion(CLI::App& app, Invocation* invocation) {
  CLI::App* completion =
      app.add_subcommand("completion", "Print a shell completion script (bash or zsh)");
  // Exactly one shell must be named.
  completion->require_subcommand(1);
  for (bool const zsh : {false, true}) {
    // Made anew for each shell; a shared object would leave both commands with the last value of
    // zsh.
    auto options = std::make_shared<CompletionOptions>();
    options->zsh = zsh;
    options->root = &app;
    CLI::App* sub = completion->add_subcommand(
        zsh ? "zsh" : "bash",
        zsh ? "The completion script for zsh (a _kjobs for $fpath)"
            : "The completion script for bash (source it, or put it in bash-completion's folder)");
    RunWhenChosen(sub, invocation, options, run_completion);
  }
}

}  // namespace kjobs
