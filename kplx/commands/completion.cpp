// kplx completion bash: a completion script made from the command line's own definition, so it
// never falls behind it. Subcommands and options come from CLI11; what a value completes to
// comes from the option's type name: FILE, OUT, UTILITY and DATABASE complete to files, SERIAL
// to the serials of the attached meters and LOCATION to their USB locations (both from `kplx
// list --json`).
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/commands/option_checks.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"

#include <memory>
#include <string>
#include <vector>

namespace kplx {

namespace {

// How an option's value completes: none for a flag, file for a path, serial and location for the
// attached meters' values, and other for values that have no completion, such as numbers or names.
enum class Value { none, file, serial, location, other };

// Matches the whole type name exactly and case-sensitively; any type name other than the six
// listed here counts as other.
Value valueOf(const CLI::Option &o)
{
    // CLI11 expects at most zero items only from a flag, so nothing after it needs completing.
    if (o.get_items_expected_max() == 0)
        return Value::none;   // a flag
    const std::string type = o.get_type_name();
    if (type == "FILE" || type == "OUT" || type == "UTILITY" || type == "DATABASE")
        return Value::file;
    if (type == "SERIAL")
        return Value::serial;
    if (type == "LOCATION")
        return Value::location;
    return Value::other;
}

// Short names come first with one dash, then long ones with two: {"s"} and {"serial"} give "-s",
// "--serial". An option with no dash names gives an empty list.
std::vector<std::string> namesOf(const CLI::Option &o)
{
    std::vector<std::string> names;
    for (const std::string &s : o.get_snames())
        names.push_back("-" + s);
    for (const std::string &l : o.get_lnames())
        names.push_back("--" + l);
    return names;
}

// The separator goes only between words, and an empty list gives "": {"-s","--serial"} with "|"
// gives "-s|--serial", which is a bash case pattern.
std::string joined(const std::vector<std::string> &words, const char *separator)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : separator) + w;
    return out;
}

// The bash command that fills COMPREPLY for a value. The listed key is quoted so that all the
// listed words reach _kplx_words as one argument; ":" is the shell's no-op and leaves the reply
// empty.
const char *action(Value v)
{
    switch (v) {
    case Value::file: return "_kplx_files";
    case Value::serial: return "_kplx_words \"$(_kplx_listed serial)\"";
    case Value::location: return "_kplx_words \"$(_kplx_listed location)\"";
    case Value::none:
    case Value::other: break;
    }
    return ":";
}

// One subcommand's case: the values its options take, then its options, then its positionals.
std::string subcommandCase(const CLI::App &sub)
{
    // options gathers every dash name to offer when the word being typed starts with "-";
    // valueCases gathers case arms keyed on the previous word, for an option waiting for its
    // value.
    std::vector<std::string> options;
    std::string valueCases;
    // Only the first positional decides what a bare word completes to.
    Value positional = Value::none;
    for (const CLI::Option *o : sub.get_options()) {
        // nonpositional() is true when the option has dash names, so an option that is positional
        // and also named is completed as a named option.
        if (o->get_positional() && !o->nonpositional()) {
            if (positional == Value::none)
                positional = valueOf(*o);
            continue;
        }
        std::vector<std::string> names = namesOf(*o);
        options.insert(options.end(), names.begin(), names.end());
        Value v = valueOf(*o);
        // An other value gets an arm that returns with nothing offered, so that the option list is
        // not suggested as a value. The names.empty() test keeps an arm with an empty pattern out
        // of the script.
        if (v == Value::other && !names.empty())
            valueCases += "            " + joined(names, "|") + ") return 0 ;;\n";   // a number or a name
        else if (v != Value::none && !names.empty())
            valueCases += "            " + joined(names, "|") + ") " + action(v) + "; return 0 ;;\n";
    }
    std::string out = "    " + sub.get_name() + ")\n";
    // The case on $prev is written only when some option takes a value; a matching arm returns
    // before the options or positionals are offered.
    if (!valueCases.empty())
        out += "        case $prev in\n" + valueCases + "        esac\n";
    out += "        if [[ $cur == -* ]]; then _kplx_words \"" + joined(options, " ") + "\"; return 0; fi\n";
    // A bare word completes by the first positional's kind. The completion command is a special
    // case: its SHELL positional is other, so it is given the word "bash" explicitly.
    if (positional == Value::file)
        out += "        _kplx_files\n";
    else if (positional != Value::none && positional != Value::other)
        out += std::string("        ") + action(positional) + "\n";
    else if (positional == Value::other && sub.get_name() == "completion")
        out += "        _kplx_words \"bash\"\n";
    out += "        ;;\n";
    return out;
}

// Only the app's direct subcommands get a case arm. The filter that accepts every subcommand makes
// CLI11 return all of them, not just the parsed ones.
std::string bashCompletion(const CLI::App &app)
{
    std::vector<std::string> commands;
    std::string cases;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
        commands.push_back(sub->get_name());
        cases += subcommandCase(*sub);
    }
    // These are the words offered before any command has been typed: the command names, then the
    // top-level option names.
    std::vector<std::string> top = commands;
    for (const CLI::Option *o : app.get_options()) {
        std::vector<std::string> names = namesOf(*o);
        top.insert(top.end(), names.begin(), names.end());
    }
    // _kplx takes the first earlier word that names a command and completes by that command's arm.
    // _kplx_listed runs the same program that was typed, with a ten-second limit. Its awk keeps
    // the string value of the KEY line, prints it when a "meter": true line follows in the same
    // object, and clears it at each "{" line.
    return "# bash completion for kplx, made by `kplx completion bash` from kplx's own command line.\n"
           "# Serials and locations come from `kplx list --json`: the attached meters.\n"
           "_kplx_words() { mapfile -t COMPREPLY < <(compgen -W \"$1\" -- \"$cur\"); }\n"
           "_kplx_files() { compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); }\n"
           "# The KEY of every meter in the listing (one JSON key a line, each object's keys in order).\n"
           "_kplx_listed() {\n"
           "    timeout 10 \"${COMP_WORDS[0]}\" list --json 2>/dev/null | awk -v key=\"\\\"$1\\\":\" '\n"
           "        $1 == key && $2 ~ /^\"/ { v = $0; sub(/^[^:]*: *\"/, \"\", v); sub(/\",? *$/, \"\", v); value = v }\n"
           "        $1 == \"\\\"meter\\\":\" && $2 ~ /^true/ && value != \"\" { print value }\n"
           "        $1 == \"{\" { value = \"\" }'\n"
           "}\n"
           "_kplx() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
           "    COMPREPLY=()\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in\n"
           "        " + joined(commands, "|") + ") command=${COMP_WORDS[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case $command in\n"
           "    \"\") _kplx_words \"" + joined(top, " ") + "\" ;;\n" +
           cases +
           "    esac\n"
           "    return 0\n"
           "}\n"
           "complete -F _kplx kplx\n";
}

}  // namespace

// The shell string is shared so that the option's binding outlives this function. The oneOf check
// turns any shell other than bash into a parse error.
Command defineCompletion(CLI::App &app)
{
    auto shell = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("completion", "Print a completion script for the shell (bash)");
    cmd->add_option("SHELL", *shell, "the shell: bash, the one kplx writes a script for")
        ->required()
        ->check(oneOf({"bash"}))
        ->type_name("SHELL");
    HelpPage page;
    page.about = "The script completes commands, options, files where a file is named, and the attached meters' "
                 "serial numbers for -s and locations for -p.";
    page.examples = {
        {"source <(kplx completion bash)", "completion in this shell"},
        {"kplx completion bash > ~/.local/share/bash-completion/completions/kplx",
         "completion in every new shell of this user (the package installs it for all)"},
    };
    page.exitCodes = {{0, "success"}, {1, "usage (a shell other than bash)"}};
    setHelp(*cmd, page);
    // The app is captured by reference, so it must outlive the returned command. The script is
    // built only when the command runs, so it includes every command defined by then.
    return {cmd, [&app, shell] {   // `shell` lives as long as its option
                console::write(bashCompletion(app));
                return kExitOk;
            }};
}

}  // namespace kplx
