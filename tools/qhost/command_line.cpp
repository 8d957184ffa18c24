/*
 * Turns the words of a subcommand's command line into an ordered list of options and operands, and
 * writes its help text from the same Command. ParseArguments has FindOption identify the options,
 * stores what it reads in Arguments and counts the operands at the end; Operands, Has and Value
 * then search that list. CommandHelp puts the usage line and the summary before the table from
 * OptionsHelp, and both wrap their text through Filled.
 */
#include "command_line.h"

#include <algorithm>

#include "core/kit_text.h"

namespace qhost {

std::vector<std::string> Arguments::Operands() const {
    std::vector<std::string> operands;
    for (const Argument& a : all)
        if (a.option.empty()) operands.push_back(a.value);
    return operands;
}

bool Arguments::Has(std::string_view option) const {
    return std::any_of(all.begin(), all.end(),
                       [&](const Argument& a) { return a.option == option; });
}

std::string Arguments::Value(std::string_view option) const {
    // Searched from the back so that the last one wins: after `-o a -o b` the answer is "b".
    // `--opt=` also answers an empty text; Has tells it from an option that was not given.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->option == option) return it->value;
    return std::string();
}

namespace {

const Option kQuiet{"-q", "", "prints only errors (and the command's data)"};
const Option kVerbose{"-v", "", "also prints what was loaded from where"};
const Option kHelp{"--help", "", "shows this text"};

// A common option by any of its names, else the command's own.
const Option* FindOption(const Command& command, std::string_view name) {
    // Common names come first, so a command cannot redefine "-q". The parser recognises these
    // three by address, so pointers to the constants themselves must be returned, not copies.
    if (name == "-h" || name == "--help") return &kHelp;
    if (name == "-q" || name == "--quiet") return &kQuiet;
    if (name == "-v" || name == "--verbose") return &kVerbose;
    for (const Option& o : command.options)
        if (o.name == name) return &o;
    return nullptr;
}

bool Unknown(const Command& command, const std::string& word, std::string* why) {
    std::vector<std::string> names{"--help", "--quiet", "--verbose"};
    for (const Option& o : command.options) names.push_back(o.name);
    *why = command.name + " does not know " + kit::Quoted(word) + kit::DidYouMean(word, names) +
           " (try qhost " + command.name + " --help)";
    return false;
}

}  // namespace

const std::vector<Option>& CommonOptions() {
    static const std::vector<Option> options{{"-q, --quiet", "", kQuiet.help},
                                             {"-v, --verbose", "", kVerbose.help},
                                             {"-h, --help", "", kHelp.help}};
    return options;
}

bool ParseArguments(const Command& command, const std::vector<std::string>& args, Arguments* out,
                    std::string* why) {
    // plugin_folders keeps its content, as it was filled before the command.
    out->all.clear();
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" is too short for an option and counts as an operand; "-5" is read as an
        // option unless "--" came before it.
        if (options_end || word.size() < 2 || word[0] != '-') {
            out->all.push_back({std::string(), word});
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        const bool long_option = word.starts_with("--");
        std::size_t equals = long_option ? word.find('=') : std::string::npos;
        std::string name = word.substr(0, equals);
        const Option* option = FindOption(command, name);
        // A short option with its value attached: -oDIR.
        if (!option && !long_option) {
            // "-oDIR" is unknown as a whole, so its first two characters are tried. If "-o" takes
            // a value, setting equals to 1 makes substr(equals + 1) below start at index 2 and
            // give "DIR". Switches take nothing attached, so "-qv" stays unknown.
            option = FindOption(command, word.substr(0, 2));
            if (option && !option->value.empty()) {
                name = option->name;
                equals = 1;
            } else {
                option = nullptr;
            }
        }
        if (!option) return Unknown(command, name, why);
        // Help ends the parsing before the operands are counted, so it works without the operands
        // that the command needs.
        if (option == &kHelp) {
            out->all.push_back({"--help", std::string()});
            return true;
        }
        if (option == &kQuiet || option == &kVerbose) {
            out->all.push_back({option->name, std::string()});
            continue;
        }
        if (option->value.empty()) {
            if (equals != std::string::npos) {
                *why = name + " takes no value";
                return false;
            }
            out->all.push_back({name, std::string()});
        } else if (equals != std::string::npos) {
            out->all.push_back({name, word.substr(equals + 1)});
        } else if (i + 1 < args.size()) {
            // The next word becomes the value even if it starts with "-"; the ++i keeps the loop
            // from reading it again.
            out->all.push_back({name, args[++i]});
        } else {
            *why = name + " needs a value (" + option->value + ")";
            return false;
        }
    }
    const std::size_t operands = out->Operands().size();
    if (operands < command.min_operands) {
        *why = command.name + " needs " + command.operands + " (try qhost " + command.name +
               " --help)";
        return false;
    }
    // Indexing with max_operands names the first surplus operand: with a maximum of 2 and three
    // given, the third.
    if (operands > command.max_operands) {
        *why = command.name + " takes " +
               (command.operands.empty() ? std::string("no operands") : command.operands) +
               ", not also " + kit::Quoted(out->Operands()[command.max_operands]) + " (try qhost " +
               command.name + " --help)";
        return false;
    }
    return true;
}

std::string Filled(const std::string& text, std::size_t indent) {
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // The 1 is the blank between words. With an indent of 24 and 50 characters in the line, a
        // word of 5 makes exactly 80 and stays, while one of 6 starts a new line. A word too long
        // for any line is kept whole.
        if (!line.empty() && indent + line.size() + 1 + word.size() > kHelpColumns) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

std::string OptionsHelp(const std::vector<Option>& options) {
    std::size_t width = 0;
    for (const Option& o : options)
        width = std::max(width, o.name.size() + (o.value.empty() ? 0 : o.value.size() + 1));
    std::string text;
    for (const Option& o : options) {
        std::string head = o.name + (o.value.empty() ? "" : " " + o.value);
        // Padded to the widest head, with two blanks before and two after, the help starts at
        // column width + 4, which is the indent that Filled gets for the lines that follow.
        head.resize(width, ' ');
        text += "  " + head + "  " + Filled(o.help, width + 4) + "\n";
    }
    return text;
}

std::string CommandHelp(const Command& command) {
    std::string text = "usage: qhost " + command.name;
    if (!command.operands.empty()) text += " " + command.operands;
    text += " [OPTIONS]";
    text += "\n\n" + Filled(command.summary, 0) +
            "\n\noptions (--opt=value works as --opt value, -oVALUE as -o VALUE):\n";
    std::vector<Option> options = command.options;
    options.insert(options.end(), CommonOptions().begin(), CommonOptions().end());
    return text + OptionsHelp(options);
}

}  // namespace qhost
