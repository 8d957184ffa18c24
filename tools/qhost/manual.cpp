/*
 * Turns the command and option tables into two texts, a roff manual page and a bash completion
 * script. Both are built from the same Program, so a new command or option appears in each without
 * a change here, while the fixed prose and the script's special cases have to be edited by hand.
 * The helpers escape text for roff, split an option's names and sort options by whether they take
 * a value. The results are returned as strings; nothing is printed and no state is kept between
 * calls.
 */
#include "manual.h"

#include <sstream>

namespace qhost {
namespace {

// Text as roff shows it: backslashes and hyphens escaped, no line taken for a request.
std::string Roff(const std::string& text) {
    // A period or apostrophe at the start of a line would make roff read the line as a request, so
    // "\&", which prints nothing, goes before it: ".5" becomes "\&.5". "--size" becomes
    // "\-\-size", which keeps the hyphens as plain minus signs that can be copied. The first
    // character counts as a line start even if the caller puts the text in the middle of a line;
    // the extra "\&" does not show there.
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// Lines broken for a terminal, joined again: roff fills its paragraphs itself.
std::string Joined(const std::string& text) {
    // Callers join first and escape afterwards, so only the first character of a paragraph can
    // still need Roff's guard.
    std::string out = text;
    for (char& c : out)
        if (c == '\n') c = ' ';
    return out;
}

void OptionsSection(std::ostringstream& man, const std::vector<Option>& options) {
    for (const Option& o : options) {
        // .TP starts an entry with a hanging tag. .BI switches between bold and italic with each
        // argument, so the quotes keep the name and its trailing space in one bold piece: `.BI
        // "\-o " DIR`. A value has to be a single word, or its second word would turn bold again.
        if (o.value.empty())
            man << ".TP\n.B " << Roff(o.name) << "\n";
        else
            man << ".TP\n.BI \"" << Roff(o.name) << " \" " << Roff(o.value) << "\n";
        man << Roff(Joined(o.help)) << "\n";
    }
}

// Each name of an option: "-q, --quiet" is "-q" and "--quiet".
std::vector<std::string> Names(const Option& option) {
    std::vector<std::string> names;
    std::istringstream in(option.name);
    // Only leading spaces are removed, which is enough for the ", " between names.
    for (std::string name; std::getline(in, name, ',');) {
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        names.push_back(name);
    }
    return names;
}

// Selects either the options that take a value or those that do not, and lists all their names
// with single spaces between. The global options give "--plugins" with true, while "-q, --quiet"
// adds "-q --quiet" with false.
std::string Words(const std::vector<Option>& options, bool with_values) {
    std::string words;
    for (const Option& o : options)
        if (with_values == !o.value.empty())
            for (const std::string& name : Names(o)) words += (words.empty() ? "" : " ") + name;
    return words;
}

}  // namespace

std::string ManPage(const Program& program) {
    std::ostringstream man;
    // The fixed prose here and below does not pass through Roff, so its hyphens and font changes
    // are escaped by hand; new text has to do the same.
    man << ".TH QHOST 1 \"\" \"" << Roff(program.version) << "\" \"User Commands\"\n"
        << ".SH NAME\nqhost \\- the command\\-line host of the quiva_shaders plug\\-in\n"
        << ".SH SYNOPSIS\n.B qhost\n[\\fB\\-q\\fR|\\fB\\-v\\fR] [\\fB\\-\\-plugins\\fR "
           "\\fIDIR\\fR]... \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n"
        << ".SH DESCRIPTION\nqhost loads the plug\\-ins of the folder plugins beside it, of each "
           "folder of \\fB$QHOST_PLUGIN_PATH\\fR and of each \\fB\\-\\-plugins\\fR folder, then "
           "loads scene files, runs actions on them, renders their frames and shows the shader "
           "list. Standard output carries data (listings, JSON, the render's Wrote and per\\-frame "
           "lines); warnings and errors go to standard error after \"qhost: \".\n"
        << ".SH OPTIONS\nThese come before the command.\n";
    OptionsSection(man, program.globals);
    man << ".SH COMMANDS\n";
    for (const Command* c : program.commands) {
        man << ".SS " << Roff(c->name) << (c->operands.empty() ? "" : " " + Roff(c->operands))
            << "\n"
            << Roff(Joined(c->summary)) << "\n";
        // A copy, because the common options are added to it and the command's table must stay as
        // it is.
        std::vector<Option> options = c->options;
        // help has no run and is never parsed like the other commands, so the common options are
        // not listed for it.
        if (c->run) options.insert(options.end(), CommonOptions().begin(), CommonOptions().end());
        OptionsSection(man, options);
    }
    // These sections are not derived from the tables. A change to the environment variables, the
    // exit codes or the place of the preferences has to be repeated here.
    man << ".SH ENVIRONMENT\n"
        << ".TP\n.B QHOST_PLUGIN_PATH\nfolders of plug\\-ins to load, separated by \":\"\n"
        << ".TP\n.B QHOST_TEXTURE_PATH\nfolders to search for textures, separated by \":\", "
           "after those of \\fB\\-\\-texture\\-path\\fR and before those of the preferences\n"
        << ".TP\n.B XDG_CONFIG_HOME\\fR, \\fBHOME\nthe preferences are in "
           "$XDG_CONFIG_HOME/quiva_shaders/prefs.json, else "
           "$HOME/.config/quiva_shaders/prefs.json; they are written only when they changed\n"
        << ".TP\n.B TERM\nwith \"dumb\", the render shows no progress line and prints no escape "
           "sequences\n"
        << ".SH EXIT STATUS\n0 on success, 1 when the command failed, 2 for a mistake on the "
           "command line (an unknown command or option, a missing operand, a bad value), 3 for "
           "\\fBlist \\-\\-do \\-\\-exit\\-code\\fR when the batch changed something, 128 + N when "
           "signal N ended a render.\n"
        << ".SH FILES\n.TP\n.I ~/.config/quiva_shaders/prefs.json\nthe preferences\n";
    return man.str();
}

std::string BashCompletion(const Program& program) {
    std::ostringstream sh;
    std::string commands;
    for (const Command* c : program.commands) commands += (commands.empty() ? "" : " ") + c->name;
    // The script first looks for the command among the words before the cursor: it skips --plugins
    // with its folder and every other word starting with a hyphen, and takes the next word. Until
    // one is found it offers global options or command names. The lists are put between single
    // quotes, so no name in the tables may contain one.
    sh << "# bash completion of qhost; made by `qhost --bash-completion` from its option tables.\n"
       << "_qhost() {\n"
       << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
       << "    local i command=\n"
       << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
       << "        case ${COMP_WORDS[i]} in\n"
       << "            --plugins) ((i++)) ;;\n"
       << "            -*) ;;\n"
       << "            *) command=${COMP_WORDS[i]}; break ;;\n"
       << "        esac\n"
       << "    done\n"
       << "    if [[ -z $command ]]; then\n"
       << "        if [[ $prev == --plugins ]]; then\n"
       << "            COMPREPLY=($(compgen -d -- \"$cur\"))\n"
       << "        elif [[ $cur == -* ]]; then\n"
       << "            COMPREPLY=($(compgen -W '" << Words(program.globals, false) << " "
       << Words(program.globals, true) << "' -- \"$cur\"))\n"
       << "        else\n"
       << "            COMPREPLY=($(compgen -W '" << commands << "' -- \"$cur\"))\n"
       << "        fi\n"
       << "        return\n"
       << "    fi\n"
       << "    local switches= valued= dirs=\n"
       << "    case $command in\n";
    // Writes one case branch per command, which sets the three word lists that the rest of the
    // script reads.
    for (const Command* c : program.commands) {
        std::vector<Option> options = c->options;
        options.insert(options.end(), CommonOptions().begin(), CommonOptions().end());
        std::string dirs;
        // The literal value name "DIR" is what selects folder completion; for render's own options
        // this collects "-o --texture-path". The name is taken whole, so an option with a DIR
        // value should have just one name.
        for (const Option& o : options)
            if (o.value == "DIR") dirs += (dirs.empty() ? "" : " ") + o.name;
        sh << "        " << c->name << ") switches='" << Words(options, false) << "' valued='"
           << Words(options, true) << "' dirs='" << dirs << "' ;;\n";
    }
    // The previous word is tested first, because after an option that takes a value the current
    // word is that value. The spaces around both sides make it a whole-word match, so "-o" is not
    // found inside a longer option. For describe the script runs qhost itself and offers the third
    // column of its listing, so that column must keep holding the types.
    sh << "    esac\n"
       << "    if [[ \" $valued \" == *\" $prev \"* ]]; then\n"
       << "        if [[ \" $dirs \" == *\" $prev \"* ]]; then\n"
       << "            COMPREPLY=($(compgen -d -- \"$cur\"))\n"
       << "        else\n"
       << "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       << "        fi\n"
       << "    elif [[ $cur == -* ]]; then\n"
       << "        COMPREPLY=($(compgen -W \"$switches $valued\" -- \"$cur\"))\n"
       << "    elif [[ $command == help ]]; then\n"
       << "        COMPREPLY=($(compgen -W '" << commands << "' -- \"$cur\"))\n"
       << "    elif [[ $command == describe ]]; then\n"
       << "        local types=$(\"${COMP_WORDS[0]}\" -q describe 2>/dev/null | awk '{print $3}')\n"
       << "        COMPREPLY=($(compgen -W \"$types\" -- \"$cur\"))\n"
       << "    else\n"
       << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       << "    fi\n"
       << "}\n"
       << "complete -o filenames -F _qhost qhost\n";
    return sh.str();
}

}  // namespace qhost
