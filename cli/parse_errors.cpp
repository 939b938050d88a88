// The check of the words before parsing (UnknownWord), and rewording the
// parser's errors. The parser reports each kind of fault with a text of its
// own; the kind is known from the error's type and the names in it from the
// parsed command line, so only the option or word at fault is taken from the
// text.
#include "cli/parse_errors.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "cli/nearest.h"

namespace kjobs {

namespace {

std::string Listed(std::vector<std::string> const& names) {
  std::string text;
  for (std::string const& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// "a, b or c".
std::string Alternatives(std::vector<std::string> const& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// The deepest subcommand the parser reached, and the command as typed up to it.
CLI::App const* Reached(CLI::App const& app, std::string* command) {
  CLI::App const* at = &app;
  *command = "kjobs";
  for (;;) {
    std::vector<CLI::App*> const subs = at->get_subcommands();
    if (subs.empty()) return at;
    at = subs.back();
    *command += " " + at->get_name();
  }
}

// The text before the first ": " of message, else all of it.
std::string Head(std::string const& message) {
  std::size_t const colon = message.find(": ");
  return colon == std::string::npos ? message : message.substr(0, colon);
}

std::string Tail(std::string const& message) {
  std::size_t const colon = message.find(": ");
  return colon == std::string::npos ? "" : message.substr(colon + 2);
}

// The words the parser did not expect, from "...not expected: a b".
std::vector<std::string> Extras(std::string const& message) {
  std::vector<std::string> words;
  std::string const tail = Tail(message);
  std::size_t start = 0;
  while (start < tail.size()) {
    std::size_t end = tail.find(' ', start);
    if (end == std::string::npos) end = tail.size();
    if (end > start) words.push_back(tail.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// "; did you mean --count?": the command's own options nearest to name,
// else those of the commands above it that it passes options up to.
std::string NearestOption(CLI::App const& at, std::string const& name) {
  std::vector<std::string> own;
  for (CLI::Option const* option : at.get_options()) {
    for (std::string const& long_name : option->get_lnames()) own.push_back("--" + long_name);
  }
  std::string const near = DidYouMean(name, own);
  return near.empty() ? DidYouMean(name, OptionNames(at)) : near;
}

std::string Unexpected(CLI::App const& at, std::string const& command, std::string const& word) {
  if (!word.empty() && word[0] == '-') {
    std::string const name = word.substr(0, word.find('='));
    return "unknown option " + name + " for `" + command + "`" +
           NearestOption(at, name) + " (see `" + command + " --help`)";
  }
  std::vector<std::string> const commands = CommandNames(at);
  if (!commands.empty()) {
    std::string const near = DidYouMean(word, commands);
    return "unknown command \"" + word + "\" for `" + command + "`" +
           (near.empty() ? "; commands: " + Listed(commands) : near);
  }
  return "`" + command + "` takes no more arguments; \"" + word + "\" was not expected (see `" +
         command + " --help`)";
}

// The parser's own checks of a range and of a set of words, reworded:
// "Value abc not in range 1 to 100" and "abc not in {a,b}". Empty for any
// other text.
std::string ValueOutOfBounds(std::string const& name, std::string const& text) {
  std::size_t const range = text.find(" not in range ");
  if (text.rfind("Value ", 0) == 0 && range != std::string::npos) {
    // Bounds of a fractional range come as "0.000000 to 86400.000000".
    std::string bounds = text.substr(range + 14);
    bool const fractional = bounds.find('.') != std::string::npos;
    bounds = std::regex_replace(bounds, std::regex("\\.0+\\b"), "");
    return name + (fractional ? ": expected a number from " : ": expected a whole number from ") +
           bounds + ", not \"" + text.substr(6, range - 6) + "\"";
  }
  std::size_t const set = text.rfind(" not in {");
  if (set != std::string::npos && text.back() == '}') {
    std::vector<std::string> words;
    std::string const inside = text.substr(set + 9, text.size() - set - 10);
    for (std::size_t start = 0; start <= inside.size();) {
      std::size_t end = inside.find(',', start);
      if (end == std::string::npos) end = inside.size();
      words.push_back(inside.substr(start, end - start));
      start = end + 1;
    }
    std::string const value = text.substr(0, set);
    return name + ": expected " + Alternatives(words) + ", not \"" + value + "\"" +
           DidYouMean(value, words);
  }
  return "";
}

// What the option called name takes, from the type its help shows.
std::string Expected(CLI::App const& app, std::string const& name) {
  CLI::Option const* option = app.get_option_no_throw(name);
  std::string const type = option != nullptr ? option->get_type_name() : "";
  if (type.rfind("UINT", 0) == 0) return "a whole number from 0 up";
  if (type.rfind("INT", 0) == 0) return "a whole number";
  if (type.rfind("FLOAT", 0) == 0) return "a number";
  return "a value it takes";
}

// A word the parser reads as an option: "--name", "--name=value", "-h";
// "-", "--" and "-5" (a negative number) are not.
bool IsOptionWord(std::string const& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] == '-') return word.size() > 2;
  return std::isalpha(static_cast<unsigned char>(word[1])) != 0;
}

// The option called name as the parser finds it from at: at's own, else
// one of the commands above that it passes options up to.
CLI::Option const* FindOption(CLI::App const& at, std::string const& name) {
  for (CLI::App const* level = &at; level != nullptr; level = level->get_parent()) {
    if (CLI::Option const* option = level->get_option_no_throw(name)) return option;
    if (!level->get_fallthrough()) break;
  }
  return nullptr;
}

}  // namespace

std::string UnknownWord(CLI::App const& app, std::vector<std::string> const& words) {
  CLI::App const* level = &app;
  std::string typed = "kjobs";
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string const& word = words[i];
    if (word == "--") break;  // what follows is a command to run and its arguments
    std::vector<std::string> const commands = CommandNames(*level);
    if (IsOptionWord(word)) {
      std::size_t const equals = word.find('=');
      CLI::Option const* option = FindOption(*level, word.substr(0, equals));
      if (option == nullptr) return Unexpected(*level, typed, word);
      if (equals != std::string::npos || option->get_type_size_max() == 0) continue;
      // Its values, as the parser takes them: the words it needs whatever
      // they are, then for a list every word up to the next option or command.
      int const needed = std::max(1, option->get_items_expected_min());
      i = std::min(words.size() - 1, i + static_cast<std::size_t>(needed));
      if (option->get_items_expected_max() > needed) {
        while (i + 1 < words.size() && words[i + 1] != "--" && !IsOptionWord(words[i + 1]) &&
               std::find(commands.begin(), commands.end(), words[i + 1]) == commands.end()) {
          ++i;
        }
      }
      continue;
    }
    if (commands.empty()) continue;  // a positional value of a command
    if (std::find(commands.begin(), commands.end(), word) == commands.end()) {
      std::string const near = DidYouMean(word, commands);
      return "unknown command \"" + word + "\"" + (level == &app ? "" : " for `" + typed + "`") +
             (near.empty() ? "; commands: " + Listed(commands) : near);
    }
    level = level->get_subcommand(word);
    typed += " " + word;
  }
  return "";
}

std::vector<std::string> CommandNames(CLI::App const& app) {
  std::vector<std::string> names;
  for (CLI::App const* sub : app.get_subcommands([](CLI::App const*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

std::vector<std::string> OptionNames(CLI::App const& app) {
  std::vector<std::string> names;
  for (CLI::Option const* option : app.get_options()) {
    for (std::string const& name : option->get_lnames()) names.push_back("--" + name);
  }
  // Options of the commands above, which the parser passes up to them.
  if (app.get_parent() != nullptr && app.get_fallthrough()) {
    for (std::string const& name : OptionNames(*app.get_parent())) names.push_back(name);
  }
  return names;
}

std::string DescribeParseError(CLI::App const& app, CLI::Error const& error) {
  std::string command;
  CLI::App const* at = Reached(app, &command);
  std::string const message = error.what();
  std::string const see = " (see `" + command + " --help`)";

  if (dynamic_cast<CLI::RequiredError const*>(&error) != nullptr) {
    std::vector<std::string> const commands = CommandNames(*at);
    if (message.rfind("A subcommand", 0) == 0 && !commands.empty()) {
      return "`" + command + "` needs a command: " + Listed(commands) + see;
    }
    std::string what = message;
    std::size_t const cut = what.rfind(" is required");
    if (cut != std::string::npos) what.erase(cut);
    return "`" + command + "` needs " + what + see;
  }
  if (dynamic_cast<CLI::ExtrasError const*>(&error) != nullptr) {
    std::vector<std::string> const words = Extras(message);
    return Unexpected(*at, command, words.empty() ? message : words.front());
  }
  if (dynamic_cast<CLI::ArgumentMismatch const*>(&error) != nullptr) {
    // "NAME: 1 required TEXT missing", "Expected exactly 2 arguments to NAME, got 1", ...
    std::string name = Head(message);
    std::size_t const to = message.find(" arguments to ");
    if (to != std::string::npos) {
      name = message.substr(to + 14, message.find(',', to) - (to + 14));
    }
    if (message.find("flag") != std::string::npos) return name + " takes no value" + see;
    // "NAME: At Most 1 required but received 2": the option typed twice.
    if (message.find("At Most") != std::string::npos) {
      return name + " is given more than once; give it once" + see;
    }
    return name + " needs a value" + see;
  }
  if (dynamic_cast<CLI::ConversionError const*>(&error) != nullptr) {
    // "Could not convert: NAME = VALUE" and "NAME: too many inputs for a flag".
    std::string const tail = Tail(message);
    std::size_t const equals = tail.find(" = ");
    if (equals != std::string::npos) {
      std::string const name = tail.substr(0, equals);
      return name + ": expected " + Expected(*at, name) + ", not \"" + tail.substr(equals + 3) +
             "\"" + see;
    }
    return Head(message) + " takes no value" + see;
  }
  if (dynamic_cast<CLI::ExcludesError const*>(&error) != nullptr) {
    std::size_t const excludes = message.find(" excludes ");
    if (excludes != std::string::npos) {
      return message.substr(0, excludes) + " and " + message.substr(excludes + 10) +
             " cannot be given together" + see;
    }
  }
  if (dynamic_cast<CLI::RequiresError const*>(&error) != nullptr) {
    std::size_t const requires_ = message.find(" requires ");
    if (requires_ != std::string::npos) {
      return message.substr(0, requires_) + " needs " + message.substr(requires_ + 10) +
             " as well" + see;
    }
  }
  if (dynamic_cast<CLI::ValidationError const*>(&error) != nullptr &&
      message.find(": ") != std::string::npos) {
    // A value may have come from the option's setting rather than the line.
    std::string name = Head(message);
    CLI::Option const* option = at->get_option_no_throw(name);
    if (option == nullptr) option = app.get_option_no_throw(name);
    if (option != nullptr && !option->get_envname().empty()) {
      name += " (or " + option->get_envname() + ")";
    }
    std::string const reworded = ValueOutOfBounds(name, Tail(message));
    if (!reworded.empty()) return reworded + see;
    // The other validation errors carry the texts of kjobs' own checks ("NAME: text").
    return name + ": " + Tail(message) + see;
  }
  return message + see;
}

}  // namespace kjobs
