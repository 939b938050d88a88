// What the command line parser objects to, said in kjobs' own words: one
// line that names the command, the option or word at fault and what was
// expected, with the nearest names for a mistyped command or option.
#ifndef KJOBS_CLI_PARSE_ERRORS_H_
#define KJOBS_CLI_PARSE_ERRORS_H_

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kjobs {

// The line for error, raised while app parsed a command line (without the
// leading "kjobs: ").
std::string DescribeParseError(CLI::App const& app, CLI::Error const& error);

// Before parsing: the line (without "kjobs: ") for the first of words (the
// command line after the program's name) that names no command where a
// command is due, or an option that the command reached does not take; ""
// when every word is known. Words after "--" are not looked at. The parser
// would take such a word for something else: an option's value for a
// command, or a value of an unknown option for a positional argument.
std::string UnknownWord(CLI::App const& app, std::vector<std::string> const& words);

// The names of app's subcommands, in the order they were declared.
std::vector<std::string> CommandNames(CLI::App const& app);

// The names of app's options as they are typed ("--json"), without the
// positional arguments.
std::vector<std::string> OptionNames(CLI::App const& app);

}  // namespace kjobs

#endif  // KJOBS_CLI_PARSE_ERRORS_H_
