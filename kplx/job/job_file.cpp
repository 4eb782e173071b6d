// Reads JOB.toml through toml++ into a Job, naming the line of every error.
#include "kplx/job/job_file.h"

#include "kplx/common/device_text.h"
#include "kplx/files/input_file.h"
#include "kplx/job/glob.h"
#include "kplx/job/toml_reading.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace kplx::job {

namespace {

// The longest slot name, in characters as plainLength counts them (UTF-8 code points, not bytes);
// slots() refuses a longer one.
constexpr size_t kMaxSlotCharacters = 32;
// The largest quota a job may set; number() gets it as `most`, so the check and its message share
// this bound.
constexpr uint64_t kMaxQuota = 1000000000;

// The keys read() dispatches on, in one list, so that unknownKeyText can offer them for an unknown
// key; a key added to read() has to be added here too.
const char *const kKeys[] = {"job",   "file",    "sha256", "raw",    "station", "latency",
                             "retries", "meter-versions", "quota", "reload", "offline", "slots"};

// The characters of `text`, or 0 when one of them would be shown otherwise than it is written
// (a control character, a backslash, bytes that are not UTF-8): a name that must read the same
// in every record, on the terminal and in the database.
size_t plainLength(const std::string &text)
{
    // A backslash fails the name even when shownText would leave it as it is, and any change
    // shownText makes means a hidden character; both give 0, as an empty text does, so callers
    // test for empty separately.
    if (text.find('\\') != std::string::npos || shownText(text) != text)
        return 0;
    size_t characters = 0;
    // Counts only the bytes that start a character: UTF-8 continuation bytes are 10xxxxxx and add
    // 0, so "Ä1" (3 bytes) counts 2.
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return characters;
}

// Whether `text` has a control character or bytes that are not UTF-8 (a backslash, which a
// Windows path has, is fine).
bool hasHiddenCharacters(const std::string &text)
{
    // Backslashes become '/' in a copy before the comparison, so a Windows path such as
    // "dir\meter.exe" is judged only on control characters and UTF-8; the copy is then dropped.
    std::string plain = text;
    for (char &c : plain)
        if (c == '\\') c = '/';
    return shownText(plain) != plain;
}

// A sysfs location as the kernel writes it: its numbers without leading zeros ("1-02.1" is
// "1-2.1"), so that it can match a device's.
std::string asSysfsWritesIt(const std::string &location)
{
    std::string out;
    bool numberStarts = true;
    for (size_t i = 0; i < location.size(); ++i) {
        const char c = location[i];
        // Whether another digit follows: a zero is only dropped when the number goes on after it,
        // so a lone "0" (as in "1-0") stays.
        const bool digitFollows = i + 1 < location.size() && location[i + 1] >= '0' && location[i + 1] <= '9';
        // numberStarts stays true after a skipped zero, so each leading zero goes: "1-002.1" gives
        // "1-2.1". A zero at the very start goes too: "01-2" gives "1-2".
        if (numberStarts && c == '0' && digitFollows)
            continue;
        out += c;
        numberStarts = c == '-' || c == '.';
    }
    return out;
}

// Collects one job from a parsed table: read() fills out_.job and records errors with their lines,
// then finish() hands the errors on, sorted. Call read() before finish().
class Reader {
public:
    Reader(const std::string &path, JobRead &out) : path_(path), out_(out) {}

    void read(const toml::table &root)
    {
        // Keys are taken in the file's order, each with the line of its key, which every setting
        // and error carries.
        for (const auto &[key, value] : inFileOrder(root)) {
            const toml::node &node = *value;
            const std::string name(key->str());
            const int line = lineOf(key->source());
            if (name == "job")
                plainName(node, line, "job", out_.job.job, kMaxNameCharacters, "the work order or lot");
            else if (name == "file")
                file(node, line);
            else if (name == "sha256")
                sha256(node, line);
            else if (name == "raw")
                boolean(node, line, "raw", out_.job.raw);
            else if (name == "station")
                plainName(node, line, "station", out_.job.station, kMaxNameCharacters, "the station's name");
            else if (name == "latency")
                number(node, line, "latency", 1, 255, "a whole number of milliseconds", out_.job.latencyMs);
            else if (name == "retries")
                number(node, line, "retries", 0, 100, "a whole number", out_.job.retries);
            else if (name == "quota")
                number(node, line, "quota", 1, kMaxQuota, "a whole number of ok loads", out_.job.quota);
            else if (name == "meter-versions")
                meterVersions(node, line);
            else if (name == "reload")
                reload(node, line);
            else if (name == "offline")
                offline(node, line);
            else if (name == "slots")
                slots(node, line);
            else
                unknown(name, line);
        }
        for (const auto &[set, key, what] : {std::tuple{out_.job.job.isSet(), "job", "the work order or lot: job = \"WO-1187\""},
                                            std::tuple{out_.job.file.isSet(), "file", "the file to load: file = \"meter.exe\""},
                                            std::tuple{out_.job.sha256.isSet(), "sha256",
                                                       "the database's SHA-256, as kplx info or kplx job init gives it"}})
            if (!set && !failed_.count(key))
                error(0, std::string(key) + " is missing (" + what + ")");
        // filePath is only filled when `file` was valid, placed beside the job file by besideJob.
        if (out_.job.file.isSet())
            out_.job.filePath = besideJob(path_, out_.job.file.value);
    }

    // Every error, ordered by line (missing keys last), with the file's name before it.
    void finish(std::vector<std::string> &errors)
    {
        std::stable_sort(errors_.begin(), errors_.end(),
                         [](const auto &a, const auto &b) { return (a.first == 0 ? INT32_MAX : a.first) < (b.first == 0 ? INT32_MAX : b.first); });
        // A missing key's error has no ":LINE", only "path: text".
        for (const auto &[line, text] : errors_)
            errors.push_back(path_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + text);
    }

private:
    void error(int line, const std::string &text) { errors_.emplace_back(line, text); }
    // Marks the key as present but wrong, so that read() does not report it as missing too, and
    // names what was found through described().
    void wrong(int line, const std::string &key, const std::string &want, const toml::node &node)
    {
        failed_.insert(key);
        error(line, key + " must be " + want + ", not " + described(node));
    }

    void unknown(const std::string &key, int line)
    {
        // The vector is built from kKeys for each unknown key.
        error(line, unknownKeyText(key, std::vector<std::string>(std::begin(kKeys), std::end(kKeys)), "a job"));
    }

    void plainName(const toml::node &node, int line, const std::string &key, Setting<std::string> &to, size_t most,
               const std::string &what)
    {
        const std::string want = "text (" + what + ")";
        if (!node.is_string())
            return wrong(line, key, want, node);
        const std::string &text = node.as_string()->get();
        const std::string problem = nameProblem(key, text, most);
        if (!problem.empty()) {
            failed_.insert(key);
            return error(line, problem);
        }
        to = {text, line};
    }

    void file(const toml::node &node, int line)
    {
        if (!node.is_string())
            return wrong(line, "file", "text (the file to load, relative to the job file's folder)", node);
        const std::string &text = node.as_string()->get();
        // `file` goes into failed_ before the checks and leaves it only after both pass, so either
        // early return counts it as present but wrong.
        failed_.insert("file");
        if (text.empty())
            return error(line, "file is empty");
        if (hasHiddenCharacters(text))
            return error(line, "file " + quotedText(text) + " has a control character or bytes that are not UTF-8");
        failed_.erase("file");
        out_.job.file = {text, line};
    }

    void sha256(const toml::node &node, int line)
    {
        const std::string want = "64 hex digits (the database's SHA-256, as kplx info shows it)";
        if (!node.is_string())
            return wrong(line, "sha256", want, node);
        std::string text = node.as_string()->get();
        // The value must be exactly 64 characters, each a hex digit of either case.
        if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            failed_.insert("sha256");
            return error(line, "sha256 must be " + want + ", not " + quotedText(text, 70));
        }
        // Stored lower-case, as JobOptions promises, because fileMatchesJob compares the hash as
        // plain text.
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
        out_.job.sha256 = {text, line};
    }

    void boolean(const toml::node &node, int line, const std::string &key, Setting<bool> &to)
    {
        if (!node.is_boolean())
            return wrong(line, key, "true or false", node);
        to = {node.as_boolean()->get(), line};
    }

    template <typename T>
    void number(const toml::node &node, int line, const std::string &key, uint64_t least, uint64_t most,
                const std::string &what, Setting<T> &to)
    {
        // The bounds go into the message, e.g. "a whole number from 0 to 100" for retries.
        const std::string want = what + " from " + std::to_string(least) + " to " + std::to_string(most);
        if (!node.is_integer())
            return wrong(line, key, want, node);
        const int64_t n = node.as_integer()->get();
        // A negative value is refused before it is cast to uint64_t. Out of range gives the same
        // message as a wrong type: latency = 0 is below 1 and reads "latency must be a whole
        // number of milliseconds from 1 to 255, not ...".
        if (n < 0 || static_cast<uint64_t>(n) < least || static_cast<uint64_t>(n) > most)
            return wrong(line, key, want, node);
        to = {static_cast<T>(n), line};
    }

    void meterVersions(const toml::node &node, int line)
    {
        const std::string want = "a list of patterns, e.g. [\"KPLX Meter V2.*\"]";
        if (!node.is_array())
            return wrong(line, "meter-versions", want, node);
        const toml::array &list = *node.as_array();
        // An empty list is an error of its own rather than "no limit", because it would match no
        // answer; only leaving the key out allows any meter.
        if (list.empty())
            return error(line, "meter-versions is an empty list: no meter could be loaded (remove the key to allow any)");
        Setting<std::vector<std::string>> patterns{{}, line};
        for (const toml::node &item : list) {
            // The item's own line, or the key's line when the item has no line of its own (lineOf
            // not above 0).
            const int at = lineOf(item.source()) > 0 ? lineOf(item.source()) : line;
            if (!item.is_string()) {
                error(at, "meter-versions must hold patterns (text), not " + described(item));
                continue;
            }
            const std::string &pattern = item.as_string()->get();
            const std::string problem = pattern.empty() ? "it is empty" : globProblem(pattern);
            if (!problem.empty())
                error(at, "meter-versions: the pattern " + quotedText(pattern) + " is not one: " + problem);
            // A faulty pattern is kept in the list after its error; the error alone keeps JobRead
            // from being ok.
            patterns.value.push_back(pattern);
        }
        // The setting carries the key's line, so meter-versions counts as set even when some items
        // were refused.
        out_.job.meterVersions = std::move(patterns);
    }

    void reload(const toml::node &node, int line)
    {
        const std::string want = "\"allow\" or \"refuse\"";
        // Null for a value that is not text, so a single test refuses both a wrong type and a
        // wrong word.
        const std::string *text = node.is_string() ? &node.as_string()->get() : nullptr;
        if (text == nullptr || (*text != "allow" && *text != "refuse"))
            return wrong(line, "reload", want, node);
        out_.job.reload = {*text == "allow" ? Reload::allow : Reload::refuse, line};
    }

    void offline(const toml::node &node, int line)
    {
        const std::string want = "\"fail-closed\" or \"count-locally\"";
        const std::string *text = node.is_string() ? &node.as_string()->get() : nullptr;
        if (text == nullptr || (*text != "fail-closed" && *text != "count-locally"))
            return wrong(line, "offline", want, node);
        out_.job.offline = {*text == "fail-closed" ? Offline::failClosed : Offline::countLocally, line};
    }

    void slots(const toml::node &node, int line)
    {
        if (!node.is_table())
            return wrong(line, "slots", "a table of USB locations and slot names ([slots] then \"1-2.1\" = \"A1\")", node);
        const toml::table &table = *node.as_table();
        // An empty [slots] is refused rather than treated as "every port", because it would match
        // no port at all.
        if (table.empty())
            return error(line, "[slots] has no slot: no meter could be loaded (remove [slots] to load at every port)");
        Setting<std::vector<Slot>> slots{{}, line};
        // The first line at which each location and each name was seen, for duplicate messages.
        std::map<std::string, int> locations, names;
        for (const auto &[key, entry] : inFileOrder(table)) {
            const toml::node &value = *entry;
            const std::string location(key->str());
            const int at = lineOf(key->source());
            // A D2XX ID is turned into kplx's form ("0x0abc" gives "0xABC"); a sysfs name comes
            // back unchanged, leading zeros included.
            const std::string normal = normalLocation(location);
            if (normal.empty()) {
                error(at, "slots: " + quotedText(location) +
                              " is not a USB location (as kplx list shows it: \"1-2.3\" on Linux, \"0x1231\" through D2XX)");
                continue;
            }
            // Only sysfs names are checked here: one with leading zeros would never equal the
            // kernel's, so it is refused with that form suggested ("1-02.1": did you mean
            // "1-2.1"?).
            if (normal.compare(0, 2, "0x") != 0 && asSysfsWritesIt(normal) != normal) {
                error(at, "slots: " + quotedText(location) + " is not a USB location as Linux names it: did you mean " +
                              quotedText(asSysfsWritesIt(normal)) + "?");
                continue;
            }
            if (!value.is_string()) {
                error(at, "slots: the slot at " + location + " must be a name (text), not " + described(value));
                continue;
            }
            const std::string &name = value.as_string()->get();
            const size_t length = plainLength(name);
            // A length of 0 covers an empty name, a backslash, a control character and bytes that
            // are not UTF-8; spaces at either end and more than 32 characters are refused too.
            if (name.empty() || length == 0 || name.front() == ' ' || name.back() == ' ' || length > kMaxSlotCharacters) {
                error(at, "slots: the slot name " + quotedText(name) + " at " + location + " must be 1 to " +
                              std::to_string(kMaxSlotCharacters) +
                              " printable characters, without a backslash or a space at either end");
                continue;
            }
            // Locations are compared after normalization, so "0x0abc" and "0xABC" clash. When
            // emplace finds the key already there, the map still gives the earlier line. A
            // repeated location is reported before any repeated name, and only one of the two.
            if (!locations.emplace(normal, at).second)
                error(at, "slots: " + location + " is the same location as line " + std::to_string(locations[normal]));
            else if (!names.emplace(name, at).second)
                error(at, "slots: the slot name " + quotedText(name) + " is also given at line " + std::to_string(names[name]) +
                              " (each slot needs a name of its own)");
            // Kept even after a duplicate error; that error alone makes the read fail.
            slots.value.push_back(Slot{normal, name, at});
        }
        out_.job.slots = std::move(slots);
    }

    // A reference to the caller's path: a Reader must not outlive that string. parseJob keeps both
    // in one scope.
    const std::string &path_;
    JobRead &out_;
    std::vector<std::pair<int, std::string>> errors_;
    std::set<std::string> failed_;   // keys present but wrong: not "missing" too
};

}  // namespace

std::string nameProblem(const std::string &key, const std::string &text, size_t most)
{
    const size_t length = plainLength(text);
    // A name made only of spaces is reported as empty rather than as having spaces at its ends,
    // because this test comes first.
    if (text.empty() || text.find_first_not_of(' ') == std::string::npos)
        return key + " is empty";
    if (length == 0)
        return key + " " + quotedText(text) + " has a control character, a backslash or bytes that are not UTF-8";
    if (text.front() == ' ' || text.back() == ' ')
        return key + " " + quotedText(text) + " has a space at its start or end";
    if (length > most)
        return key + " has " + std::to_string(length) + " characters; at most " + std::to_string(most);
    return "";
}

std::string normalLocation(std::string_view text)
{
    // At least one digit after "0x", and at most 8, so the ID fits in 32 bits.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        if (digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return "";
        uint32_t id = 0;
        for (char c : digits)
            id = id * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        // "0x", up to 8 digits and the terminator need 11 bytes. The upper-case digits are printed
        // without leading zeros: "0x0001231" gives "0x1231".
        char shown[16];
        std::snprintf(shown, sizeof shown, "0x%" PRIX32, id);   // as kplx shows D2XX's IDs
        return shown;
    }
    // sysfs: bus-port, then .port for each hub on the way
    size_t dash = text.find('-');
    // Needs a bus made only of digits: the first character that is not a digit must be the dash,
    // and it must not be first.
    if (dash == 0 || dash == std::string_view::npos || text.find_first_not_of("0123456789") != dash)
        return "";
    for (size_t at = dash + 1;;) {
        const size_t end = std::min(text.find('.', at), text.size());
        // Each part after the dash, up to a '.' or the end, must be one or more digits. So "1-",
        // "1-2." and "1-2..3" give "", and so does a second dash ("1-2-3").
        if (end == at || text.substr(at, end - at).find_first_not_of("0123456789") != std::string_view::npos)
            return "";
        if (end == text.size())
            return std::string(text);
        at = end + 1;
    }
}

std::string besideJob(const std::string &jobPath, const std::string &file)
{
#ifdef _WIN32
    const char *separators = "/\\";
    // On Windows, a leading '/' or '\' or a drive's colon counts as absolute ("C:meter.exe"
    // included).
    const bool absolute = (!file.empty() && (file[0] == '/' || file[0] == '\\')) || (file.size() > 1 && file[1] == ':');
#else
    const char *separators = "/";
    const bool absolute = !file.empty() && file[0] == '/';
#endif
    const size_t slash = jobPath.find_last_of(separators);
    if (absolute || slash == std::string::npos)
        return file;
    // Keeps the job path up to its last separator: "jobs/JOB.toml" and "meter.exe" give
    // "jobs/meter.exe".
    return jobPath.substr(0, slash + 1) + file;
}

JobRead parseJob(std::string_view text, const std::string &path)
{
    JobRead out;
    out.job.path = path;
    toml::parse_result parsed = toml::parse(text, path);
    // On a TOML syntax error there is only that one error, with its line, and no key is read.
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        out.errors.push_back(path + ":" + std::to_string(lineOf(e.source())) + ": not TOML: " +
                             std::string(e.description()));
        return out;
    }
    Reader reader(path, out);
    reader.read(parsed.table());
    reader.finish(out.errors);
    return out;
}

JobRead readJob(const std::string &path)
{
    JobRead out;
    out.job.path = path;
    InputFile input(path, path);
    std::string text;
    // The size is checked before anything is read, so a file over kMaxJobBytes is refused without
    // being loaded.
    if (input.ok() && input.size() > kMaxJobBytes) {
        out.errors.push_back(path + " has " + std::to_string(input.size()) + " bytes; a job file has at most " +
                             std::to_string(kMaxJobBytes));
        return out;
    }
    if (input.ok()) {
        text.resize(static_cast<size_t>(input.size()));
        input.readAt(0, reinterpret_cast<uint8_t *>(text.data()), text.size());
    }
    // ok() is asked again after readAt, so a failed open or read returns input's own message
    // alone.
    if (!input.ok()) {
        out.errors.push_back(input.error());
        return out;
    }
    // parseJob builds its own JobRead; `out` is only used for the early errors.
    return parseJob(text, path);
}

}  // namespace kplx::job
