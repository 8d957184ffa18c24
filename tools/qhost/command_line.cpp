/*
 * Turns the words after a subcommand into a flat list of options and operands, guided by the
 * subcommand's declaration, and writes its help text from the same declaration. The parser looks
 * each option up, stores it under its declared name and checks the number of operands at the end.
 * Callers then query the list, where an operand is an entry with an empty option name. Errors come
 * back as false with a one-line message, and the list is then incomplete.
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
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->option == option) return it->value;
    return std::string();
}

namespace {

const Option kHelp{"--help", "", "shows this text"};

// Both spellings of help lead to the one kHelp object, which the parser recognises by its address.
// The other pointers lead into command.options and hold as long as the command does.
const Option* FindOption(const Command& command, std::string_view name) {
    if (name == "-h" || name == "--help") return &kHelp;
    for (const Option& o : command.options)
        if (o.name == name) return &o;
    return nullptr;
}

// Always answers false, so that the parser can return the call directly.
bool Unknown(const Command& command, const std::string& word, std::string* why) {
    std::vector<std::string> names{"--help"};
    for (const Option& o : command.options) names.push_back(o.name);
    *why = command.name + " does not know " + kit::Quoted(word) + kit::DidYouMean(word, names) +
           " (try qhost " + command.name + " --help)";
    return false;
}

}  // namespace

bool ParseArguments(const Command& command, const std::vector<std::string>& args, Arguments* out,
                    std::string* why) {
    out->all.clear();
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" and an empty word are operands. A word such as "-5" is taken for an option
        // unless it follows "--" or an option that takes a value.
        if (options_end || word.size() < 2 || word[0] != '-') {
            out->all.push_back({std::string(), word});
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        // Only long options split at "=", and at the first one: "--size=320x240" gives "--size"
        // and "320x240". Without a split, npos makes substr take the whole word.
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const Option* option = FindOption(command, name);
        if (!option) return Unknown(command, name, why);
        // Help ends the parsing before the operands are counted, so it works without the required
        // ones; later words are not looked at.
        if (option == &kHelp) {
            out->all.push_back({"--help", std::string()});
            return true;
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
            // The next word is taken as the value whatever it looks like, even with a leading
            // dash, and the increment keeps the loop from reading it again.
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
    // The index max_operands is the first operand too many: with a maximum of 2, the third is
    // named.
    if (operands > command.max_operands) {
        *why = command.name + " takes " +
               (command.operands.empty() ? std::string("no operands") : command.operands) +
               ", not also " + kit::Quoted(out->Operands()[command.max_operands]) + " (try qhost " +
               command.name + " --help)";
        return false;
    }
    return true;
}

std::string CommandHelp(const Command& command) {
    std::string text = "usage: qhost " + command.name;
    if (!command.operands.empty()) text += " " + command.operands;
    if (!command.options.empty()) text += " [OPTIONS]";
    text += "\n\n" + command.summary + "\n\noptions (--opt=value works as --opt value):\n";
    std::vector<Option> options = command.options;
    options.push_back({"-h, --help", "", kHelp.help});
    // The widest head sets the column of the help texts: "--frames A:B" counts 8 + 1 + 3 = 12.
    std::size_t width = 0;
    for (const Option& o : options)
        width = std::max(width, o.name.size() + (o.value.empty() ? 0 : o.value.size() + 1));
    for (const Option& o : options) {
        std::string head = o.name + (o.value.empty() ? "" : " " + o.value);
        head.resize(width, ' ');
        // Further lines are indented by width + 4, for the two blanks before the head and the two
        // after it; a width of 12 gives 16.
        std::string help = o.help;
        // A help of several lines keeps to its column.
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1))
            help.insert(at + 1, width + 4, ' ');
        text += "  " + head + "  " + help + "\n";
    }
    return text;
}

}  // namespace qhost
