// The command line of qhost's subcommands. Each subcommand declares its operands and options
// once, in a Command; the parser, the subcommand's `--help` text, the overview of `qhost --help`
// and the "did you mean" hints all read that declaration. Adding a subcommand is a Command and a
// line in main.cpp's table.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qhost {

// The exit code of a mistake on the command line (an unknown command or option, a missing
// operand, a value that an option cannot take); other failures exit 1.
constexpr int kUsageExit = 2;

struct Option {
    std::string name;   // "--frames", "-o"
    std::string value;  // what follows it in the help ("A:B"); empty: a switch
    std::string help;   // what it does, for the subcommand's --help
};

// One option or operand of a command line, in the order given.
struct Argument {
    std::string option;  // empty for an operand
    std::string value;   // the option's value (empty for a switch), or the operand
};

struct Arguments {
    std::vector<Argument> all;
    // The plug-in folders that --plugins gave before the command.
    std::vector<std::filesystem::path> plugin_folders;

    std::vector<std::string> Operands() const;
    bool Has(std::string_view option) const;
    // The value given last for the option; empty when it was not given.
    std::string Value(std::string_view option) const;
};

struct Command {
    std::string name;      // "render"
    std::string operands;  // "SCENE [ACTIONS]"
    std::size_t min_operands = 0;
    std::size_t max_operands = 0;
    std::string summary;  // what it does, in a few lines of at most 70 characters
    std::vector<Option> options;
    // Runs the subcommand once the plug-ins are loaded; answers the exit code.
    int (*run)(const Arguments& args) = nullptr;
    // Whether its standard output carries data for these arguments (a listing, JSON); the console
    // then goes to standard error, so that `qhost ... > out` captures only the data.
    bool (*data_out)(const Arguments& args) = nullptr;
    // Checks the options' values before the plug-ins load, so that a mistake on the command line
    // is its one line alone; false with *why. Null: nothing to check.
    bool (*check)(const Arguments& args, std::string* why) = nullptr;
};

// What every command takes besides its own options, in its --help too: -q/--quiet (as "-q"),
// -v/--verbose (as "-v") and -h/--help (as "--help").
const std::vector<Option>& CommonOptions();

// Splits args as command declares: operands, and its options as `--opt value`, `--opt=value` or,
// for a short option, `-oVALUE`; `--` ends the options. false with *why (one line) for an
// unknown option (naming the closest known one), an option without its value, a value given to a
// switch, or too few or too many operands.
bool ParseArguments(const Command& command, const std::vector<std::string>& args, Arguments* out,
                    std::string* why);

// The text of `qhost COMMAND --help`: usage, summary and options, each line at most 80 columns.
std::string CommandHelp(const Command& command);
// The lines of an option table: the names and values in a column, then what each does.
std::string OptionsHelp(const std::vector<Option>& options);
// Help text is filled into lines of at most this many columns.
constexpr std::size_t kHelpColumns = 80;
// text's words filled into lines of kHelpColumns, every line after the first starting with
// indent blanks (the first is where the caller puts it, at that column).
std::string Filled(const std::string& text, std::size_t indent);

// The whole program as the manual page and the completion see it.
struct Program {
    std::string version;
    std::vector<const Command*> commands;  // every command, help too
    std::vector<Option> globals;           // the options before the command
};

}  // namespace qhost
