// The help pages' layout, and parse errors as kplx says them.
#include "kplx/commands/help_format.h"
#include "kplx/common/edit_distance.h"

#include "kplx/output/wording.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kplx {

namespace {

// A name is shown on its own line when it and a two-space gap pass this column, which happens for
// names of 21 characters or more.
constexpr size_t kNameColumn = 24;   // where an option's text starts
// "  130" is five characters, so with its two-space gap every listed code fits before column 7.
constexpr size_t kCodeColumn = 7;    // where an exit code's meaning starts

// `text` wrapped to `width`, every line after `indent` spaces; "\n" in it starts a new line.
std::string block(const std::string &text, size_t indent, size_t width = kHelpWidth)
{
    std::string out;
    size_t start = 0;
    // Each "\n"-separated piece is wrapped with the indent on every line, and an empty piece
    // becomes a blank line, so "\n\n" separates paragraphs. Empty text gives "\n", and text ending
    // in "\n" gives a final blank line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        out += line.empty() ? "\n" : wrapped(line, width, indent, indent) + "\n";
        // Moving past the newline; after the last piece, start is size()+1, which ends the loop.
        start = end + 1;
    }
    return out;
}

// "  NAME                  text", the text wrapped in its column, or below the name when the
// name reaches into it.
std::string entry(const std::string &name, const std::string &text, size_t column)
{
    const std::string left = "  " + name;
    const std::string body = block(text, column);
    // Two spaces must separate the name from its text; otherwise the text starts on the next line,
    // fully indented.
    if (left.size() + 2 > column)
        return left + "\n" + body;
    // The body is indented on every line, so substr(column) drops the first line's indent and the
    // padded name takes its place: "  --json" is 8 characters and is padded with 16 spaces.
    return left + std::string(column - left.size(), ' ') + body.substr(column);
}

std::string commandPath(const CLI::App *app)
{
    std::string path;
    // Prepending each parent's name gives the root's name first, as in "kplx station run".
    for (const CLI::App *a = app; a != nullptr; a = a->get_parent())
        path = a->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

bool isFlag(const CLI::Option *o) { return o->get_type_size() == 0; }

// The name the command gave, without what CLI11 adds after it for each check (":whole number"):
// a name may hold a colon itself (ADDRESS:PORT), before a capital.
std::string typeName(const CLI::Option *o)
{
    // For "ADDRESS:PORT:whole number", the first colon is followed by the capital P and is kept,
    // and the second is followed by a lowercase w, so the result is "ADDRESS:PORT". With no colon,
    // the whole name is returned.
    const std::string full = o->get_type_name();
    size_t colon = full.find(':');
    while (colon != std::string::npos && colon + 1 < full.size() && std::isupper(static_cast<unsigned char>(full[colon + 1])))
        colon = full.find(':', colon + 1);
    return full.substr(0, colon);
}

std::string positionalName(const CLI::Option *o)
{
    const std::string name = o->get_name(true, false);
    return o->get_items_expected_max() > 1 ? name + "..." : name;
}

// Short names come first, then long ones, then the type for an option that takes a value: "-s,
// --serial SERIAL".
std::string optionName(const CLI::Option *o)
{
    std::string name;
    for (const std::string &s : o->get_snames())
        name += (name.empty() ? "-" : ", -") + s;
    for (const std::string &l : o->get_lnames())
        name += (name.empty() ? "--" : ", --") + l;
    return isFlag(o) ? name : name + " " + typeName(o);
}

std::string usageLine(const CLI::App *app)
{
    std::string usage = "Usage: " + commandPath(app);
    // A command that has subcommands shows "COMMAND [options]" in place of its positionals.
    if (!app->get_subcommands([](const CLI::App *) { return true; }).empty())
        return usage + " COMMAND [options]";
    usage += " [options]";
    // Positionals appear in the order they were defined, with optional ones in brackets.
    for (const CLI::Option *o : app->get_options([](const CLI::Option *o) { return !o->nonpositional(); }))
        usage += " " + (o->get_required() ? positionalName(o) : "[" + positionalName(o) + "]");
    return usage;
}

std::string optionGroups(const CLI::App *app)
{
    std::vector<std::string> groups = app->get_groups();
    // The ungrouped ones last: help is among them.
    std::stable_partition(groups.begin(), groups.end(), [](const std::string &g) { return g != "Options"; });
    std::string out;
    for (const std::string &group : groups) {
        // Positionals are excluded because they are listed under Arguments, and options with an
        // empty group are excluded because CLI11 uses that group for hidden options.
        const auto options = app->get_options(
            [&](const CLI::Option *o) { return o->nonpositional() && o->get_group() == group && !group.empty(); });
        if (options.empty())
            continue;
        out += "\n" + group + ":\n";
        for (const CLI::Option *o : options)
            out += entry(optionName(o), o == app->get_help_ptr() ? "print this help and exit" : o->get_description(),
                         kNameColumn);
    }
    return out;
}

// setHelp installs one instance per command, holding that command's page. make_help ignores the
// name and the mode, so every help request prints the full page.
class KplxFormatter : public CLI::FormatterBase {
public:
    explicit KplxFormatter(HelpPage page) : page_(std::move(page)) {}

    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override
    {
        // The description is given without a final period; the period is added here.
        std::string out = usageLine(app) + "\n\n" + block(app->get_description() + ".", 0);
        if (!page_.about.empty())
            out += "\n" + block(page_.about, 0);
        const auto positionals = app->get_options([](const CLI::Option *o) { return !o->nonpositional(); });
        if (!positionals.empty()) {
            out += "\nArguments:\n";
            for (const CLI::Option *o : positionals)
                out += entry(positionalName(o), o->get_description(), kNameColumn);
        }
        const auto commands = app->get_subcommands([](const CLI::App *) { return true; });
        if (!commands.empty()) {
            out += "\nCommands:\n";
            for (const CLI::App *c : commands)
                out += entry(c->get_name(), c->get_description(), kNameColumn);
        }
        out += optionGroups(app);
        if (!page_.notes.empty())
            out += "\n" + block(page_.notes, 0);
        out += examples() + exitCodes();
        return out;
    }

private:
    std::string examples() const
    {
        std::string out = page_.examples.empty() ? "" : "\nExamples:\n";
        for (const HelpExample &e : page_.examples)
            out += block(e.command, 2) + block(e.what, 6);
        return out;
    }

    std::string exitCodes() const
    {
        // A note, when there is one, replaces the list of exit codes.
        if (!page_.exitCodesNote.empty())
            return "\nExit codes:\n" + block(page_.exitCodesNote, 2);
        std::string out = page_.exitCodes.empty() ? "" : "\nExit codes:\n";
        for (const HelpExitCode &c : page_.exitCodes)
            out += entry(std::to_string(c.code), c.meaning, kCodeColumn);
        return out;
    }

    HelpPage page_;
};

// The meaning each code has for a load; the other commands take those they can return.
const std::map<int, std::string> &loadMeanings()
{
    static const std::map<int, std::string> meanings = {
        {0, "success: every meter chosen loaded (a dry run: would load)"},
        {1, "usage; also several meters attached and none chosen, or a meter beside a device that could not be checked"},
        {2, "FILE: unreadable, not a regular file, too large, no trailer, a database under 128 bytes or beyond the "
            "file, a Windows program given with --raw; or the log cannot be written"},
        {3, "no meter attached, a named serial number absent or nothing at a named port, --wait ran out, fewer "
            "meters than --expect, a device that is not a meter, or one that could not be checked"},
        {4, "the port cannot be opened or set up, another program has it, or the serial number named is shared "
            "by several devices (choose by port with -p)"},
        {5, "no handshake: the meter answered NAK or something else, or went silent"},
        {6, "the meter did not confirm END"},
        {7, "the meter was unplugged during the transfer"},
        {8, "several meters (or a station's loads) and not all were loaded"},
        {9, "the job (--job) refused a meter, and nothing else failed: its version, loaded already, or the "
            "job's quota reached"},
        {130, "stopped (Ctrl-C, SIGTERM, SIGHUP, the console closed) before every meter was loaded"},
    };
    return meanings;
}

// With no arguments, get_subcommands() returns only the parsed subcommands, so following the first
// one at each level reaches the command being parsed when the error occurred.
const CLI::App *deepest(const CLI::App &app)
{
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

std::string nearest(const std::string &word, const std::vector<std::string> &names)
{
    std::string best;
    // A name must be fewer edits away than half the word's length plus one, and strict < keeps the
    // first of any tied names. The prefix clause lets a short word through: "l" has a threshold of
    // 1, but it is a prefix of "log" at 2 edits, so "log" is chosen.
    size_t bestDistance = word.size() / 2 + 1;
    for (const std::string &name : names) {
        const size_t d = editDistance(word, name);
        if (d < bestDistance || (d <= 2 && best.empty() && name.rfind(word, 0) == 0)) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

std::string afterPrefix(const std::string &text, const std::string &prefix)
{
    // Gives "" both when the prefix is absent and when nothing follows it, which is why the caller
    // tests for empty before indexing.
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : "";
}

// CLI11's words in kplx's: lower case, "cannot be given with" for "excludes", "needs" for
// "requires". (An error's name is not always its kind: CLI11 gives some the command's name.)
std::string reworded(const CLI::ParseError &e)
{
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
        for (const char *prefix : {"The following arguments were not expected: ", "The following argument was not expected: "})
            if (!afterPrefix(what, prefix).empty()) {
                const std::string extras = afterPrefix(what, prefix);
                // "The following argument was not expected: --foo" becomes "unknown option:
                // --foo"; a word without a leading dash becomes "unexpected argument".
                return (extras[0] == '-' ? "unknown option: " : "unexpected argument: ") + extras;
            }
    }
    const bool excludes = dynamic_cast<const CLI::ExcludesError *>(&e) != nullptr;
    const std::string word = excludes ? " excludes " : " requires ";
    const size_t verb = what.find(word);
    if ((excludes || dynamic_cast<const CLI::RequiresError *>(&e) != nullptr) && verb != std::string::npos)
        return what.substr(0, verb) + (excludes ? " cannot be given with " : " needs ") + what.substr(verb + word.size());
    // The first letter is lowered only when a lowercase letter follows it, so "Could not" becomes
    // "could not" while a leading "FILE" keeps its case.
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}

}  // namespace

std::string parseErrorText(const CLI::App &app, const CLI::ParseError &error, const std::vector<std::string> &args)
{
    const CLI::App *at = deepest(app);
    const std::string see = " (see " + commandPath(at) + " --help)";
    std::vector<std::string> commands;
    for (const CLI::App *c : at->get_subcommands([](const CLI::App *) { return true; }))
        commands.push_back(c->get_name());
    // A command without subcommands gets CLI11's error in kplx's words and a pointer to its own
    // help.
    if (commands.empty())
        return reworded(error) + see;
    // It needs a command: was one given that it does not know?
    std::vector<std::string> path;
    // These are the names from the parsed command up to the root's child; the words that chose the
    // command are skipped in the scan below.
    for (const CLI::App *a = at; a != nullptr && a->get_parent() != nullptr; a = a->get_parent())
        path.push_back(a->get_name());
    // The first word that is not an option and not on the path decides the outcome. If it is a
    // known command, the error is about something else; otherwise it is reported as unknown, with
    // the nearest name when there is one.
    for (const std::string &arg : args) {
        if (arg.empty() || arg[0] == '-' || std::find(path.begin(), path.end(), arg) != path.end())
            continue;
        if (std::find(commands.begin(), commands.end(), arg) != commands.end())
            break;
        const std::string closest = nearest(arg, commands);
        return "unknown command \"" + arg + "\"" + (closest.empty() ? "" : "; did you mean \"" + closest + "\"?") + see;
    }
    // When no unknown word was given, a required-argument error means the command's subcommand is
    // missing.
    if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr)
        return "no command given" + see;
    return reworded(error) + see;
}

void setHelp(CLI::App &cmd, HelpPage page)
{
    cmd.formatter(std::make_shared<KplxFormatter>(std::move(page)));
}

std::vector<HelpExitCode> loadExitCodes(std::initializer_list<int> codes)
{
    std::vector<HelpExitCode> out;
    // at() throws std::out_of_range for a code that has no entry in loadMeanings. The codes keep
    // the order in which they are given.
    for (int code : codes)
        out.push_back({code, loadMeanings().at(code)});
    return out;
}

}  // namespace kplx
