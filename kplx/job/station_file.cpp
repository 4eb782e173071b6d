// Reads a station file through toml++, then the job it names and the plant database's
// connection from its database file, naming the line of every error.
#include "kplx/job/station_file.h"

#include "kplx/common/device_text.h"
#include "kplx/common/listen_address.h"
#include "kplx/files/input_file.h"
#include "kplx/files/secret_file.h"
#include "kplx/job/job_rules.h"
#include "kplx/job/toml_reading.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

namespace kplx::job {

namespace {

// The keys read() accepts, in the order unknownKeyText lists them when no known key is close to a
// misspelt one.
const std::vector<std::string> kStationKeys = {"station", "job", "log", "database", "database-file", "latency", "retries",
                                               "listen", "token-file"};

// Errors by line of the station file (0: a key missing, said last).
using LineErrors = std::vector<std::pair<int, std::string>>;

// Fills one StationFile from a parsed table and records every fault with its line instead of
// stopping at the first. It holds references to the path, the output and the error list, so all
// three must outlive it; parseStationFile uses it as a temporary within one statement.
class StationReader {
public:
    StationReader(const std::string &path, StationFile &out, LineErrors &errors) : path_(path), out_(out), errors_(errors) {}

    void read(const toml::table &root)
    {
        for (const auto &[key, value] : inFileOrder(root)) {
            const toml::node &node = *value;
            const std::string name(key->str());
            // The key's line, not the value's: a value spanning several lines is reported where
            // its key starts.
            const int line = lineOf(key->source());
            if (name == "station")
                station(node, line);
            else if (name == "job")
                text(node, line, "job", "the job file's path", out_.job);
            else if (name == "log")
                text(node, line, "log", "the log's path", out_.log);
            else if (name == "database")
                text(node, line, "database", "an ODBC connection string, or DSN=NAME", out_.database);
            else if (name == "database-file")
                text(node, line, "database-file", "the path of a file holding the connection", out_.databaseFile);
            else if (name == "listen")
                text(node, line, "listen", "ADDRESS:PORT, where the station's page is served", out_.listen);
            else if (name == "token-file")
                text(node, line, "token-file", "the path of a file holding the page's token", out_.tokenFile);
            else if (name == "latency")
                number(node, line, "latency", 1, 255, "a whole number of milliseconds", out_.latencyMs);
            else if (name == "retries")
                number(node, line, "retries", 0, 100, "a whole number", out_.retries);
            else
                errors_.emplace_back(line, unknownKeyText(name, kStationKeys, "a station file"));
        }
        if (out_.database.isSet() && out_.databaseFile.isSet())
            errors_.emplace_back(std::max(out_.database.line, out_.databaseFile.line),
                                 "database and database-file are both given (lines " +
                                     std::to_string(std::min(out_.database.line, out_.databaseFile.line)) + " and " +
                                     std::to_string(std::max(out_.database.line, out_.databaseFile.line)) +
                                     "): give the connection in one place");
        for (const auto &[set, key, what] :
             {std::tuple{out_.job.isSet(), "job", "the job file: job = \"WO-1187.toml\""},
              std::tuple{out_.log.isSet(), "log", "where each record goes: log = \"/var/log/kplx/line-3.jsonl\""}})
            if (!set && !wrong_.count(key))
                errors_.emplace_back(0, std::string(key) + " is missing (" + what + ")");
        // Each given path is resolved with besideJob against this file's path; an unset key leaves
        // its path empty.
        out_.jobPath = out_.job.isSet() ? besideJob(path_, out_.job.value) : "";
        out_.logPath = out_.log.isSet() ? besideJob(path_, out_.log.value) : "";
        out_.databaseFilePath = out_.databaseFile.isSet() ? besideJob(path_, out_.databaseFile.value) : "";
        out_.tokenFilePath = out_.tokenFile.isSet() ? besideJob(path_, out_.tokenFile.value) : "";
        // Must follow the paths above, because listenProblem is handed tokenFilePath.
        pageSettings();
    }

private:
    // Unlike wrong(), this leaves wrong_ alone; text() marks its key itself before calling it.
    void error(int line, const std::string &text) { errors_.emplace_back(line, text); }

    // The page as --listen and --token-file would take it; the token file is read as it starts.
    void pageSettings()
    {
        // A token with nothing served is refused on the token-file line; the address itself is
        // checked only when listen is given.
        if (out_.tokenFile.isSet() && !out_.listen.isSet())
            errors_.emplace_back(out_.tokenFile.line, "token-file is given without listen: there is no page to guard");
        if (!out_.listen.isSet())
            return;
        // "--listen X: why" as the file says it: "listen X: why", and its key in place of the option.
        std::string problem = listenProblem(out_.listen.value, out_.tokenFilePath);
        if (problem.empty())
            return;
        const std::string option = "give --token-file FILE";
        // Only the first occurrence is rewritten, so the advice names the file's key instead of
        // the command-line option.
        if (const size_t at = problem.find(option); at != std::string::npos)
            problem.replace(at, option.size(), "give token-file");
        errors_.emplace_back(out_.listen.line, "listen" + problem.substr(problem.find(' ', 2)));
    }
    // Marks the key so the missing-key check stays quiet; latency = 0, say, gives "latency must be
    // a whole number of milliseconds from 1 to 255, not 0".
    void wrong(int line, const std::string &key, const std::string &want, const toml::node &node)
    {
        wrong_.insert(key);
        errors_.emplace_back(line, key + " must be " + want + ", not " + described(node));
    }

    // Stored only when the text passes nameProblem, whose message is used unchanged; a bad name
    // leaves station unset.
    void station(const toml::node &node, int line)
    {
        if (!node.is_string())
            return wrong(line, "station", "text (the station's name)", node);
        const std::string problem = nameProblem("station", node.as_string()->get());
        if (!problem.empty())
            return error(line, problem);
        out_.station = {node.as_string()->get(), line};
    }

    // A path or a connection: never shown back, since a connection may hold a password.
    void text(const toml::node &node, int line, const std::string &key, const std::string &what, Setting<std::string> &to)
    {
        if (!node.is_string())
            return wrong(line, key, "text (" + what + ")", node);
        const std::string &value = node.as_string()->get();
        // Marked before the checks and unmarked only once both pass, so an empty or unreadable
        // value also stays out of the missing-key report.
        wrong_.insert(key);
        if (value.empty())
            return error(line, key + " is empty");
        if (!readsAsWritten(value))
            return error(line, key + " has a control character or bytes that are not UTF-8");
        wrong_.erase(key);
        to = {value, line};
    }

    void number(const toml::node &node, int line, const std::string &key, int64_t least, int64_t most,
                const std::string &what, Setting<unsigned> &to)
    {
        const std::string want = what + " from " + std::to_string(least) + " to " + std::to_string(most);
        // Both bounds are inclusive; a fraction, text or out-of-range number all get the one
        // message, e.g. retries = 2.5 gives "retries must be a whole number from 0 to 100, not the
        // fraction 2.500000".
        if (!node.is_integer() || node.as_integer()->get() < least || node.as_integer()->get() > most)
            return wrong(line, key, want, node);
        // After the check the value lies from least to most (at most 255 for both callers), so it
        // converts to unsigned unchanged.
        to = {static_cast<unsigned>(node.as_integer()->get()), line};
    }

    const std::string &path_;
    StationFile &out_;
    LineErrors &errors_;
    std::set<std::string> wrong_;   // keys present but wrong: not "missing" too
};

// The connection the database file holds; "" with `error` when it cannot be used.
std::string connectionIn(const std::string &path, std::string &error)
{
    // An empty result means `error` is set; readStationFile reports it on the database-file line.
    return readSecretLine(path, {"a connection's password", "the connection string"}, kMaxConnectionBytes, error);
}

// A setting made here and by the job too: refused, as the command line's would be.
void givenByBoth(const StationFile &s, const JobOptions &job, LineErrors &errors)
{
    for (const SharedSetting &shared : sharedSettings(job)) {
        const int line = shared.key == "station" ? s.station.line : shared.key == "latency" ? s.latencyMs.line
                         : shared.key == "retries" ? s.retries.line : 0;
        if (line > 0)
            errors.emplace_back(line, shared.key + " is set here and by the job (" + job.path + ":" +
                                          std::to_string(shared.line) + ": " + shared.key + "); give it in one place");
    }
}

void addErrors(const std::string &path, LineErrors lines, std::vector<std::string> &errors)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto &a, const auto &b) { return (a.first == 0 ? INT32_MAX : a.first) < (b.first == 0 ? INT32_MAX : b.first); });
    for (const auto &[line, text] : lines)
        errors.push_back(path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + text);
}

}  // namespace

StationRead parseStationFile(std::string_view text, const std::string &path)
{
    StationRead out;
    // Set here because the reader never sets it, and so a parse failure still carries the path.
    out.station.path = path;
    toml::parse_result parsed = toml::parse(text, path);
    // With exceptions off, toml::parse returns a result that is false on bad TOML; then only the
    // parser's single error is given and no key is checked.
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        out.errors.push_back(path + ":" + std::to_string(lineOf(e.source())) + ": not TOML: " + std::string(e.description()));
        return out;
    }
    LineErrors errors;
    StationReader(path, out.station, errors).read(parsed.table());
    addErrors(path, std::move(errors), out.errors);
    return out;
}

StationRead readStationFile(const std::string &path)
{
    InputFile input(path, path);
    std::string text;
    // The size is checked before anything is read; a file that cannot be opened falls through to
    // input.error() below.
    if (input.ok() && input.size() > kMaxJobBytes) {
        StationRead out;
        out.errors.push_back(path + " has " + std::to_string(input.size()) + " bytes; a station file has at most " +
                             std::to_string(kMaxJobBytes));
        return out;
    }
    text.resize(input.ok() ? static_cast<size_t>(input.size()) : 0);
    if (!input.ok() || !input.readAt(0, reinterpret_cast<uint8_t *>(text.data()), text.size())) {
        StationRead out;
        out.errors.push_back(input.error());
        return out;
    }
    StationRead out = parseStationFile(text, path);
    // The job and the database file are read only once the station file itself has no faults.
    if (!out.ok())
        return out;
    const StationFile &s = out.station;
    LineErrors errors;
    std::string error;
    // The connection is database's text unless database-file is set; both cannot be set here, as
    // that was already an error.
    out.connection = s.database.value;
    if (s.databaseFile.isSet() && (out.connection = connectionIn(s.databaseFilePath, error)).empty())
        errors.emplace_back(s.databaseFile.line, "database-file: " + error);
    out.job = readJob(s.jobPath);
    // The clash check needs a job that read cleanly; the job's own errors, already prefixed with
    // its path, follow the station file's.
    if (out.job.ok())
        givenByBoth(s, out.job.job, errors);
    addErrors(path, std::move(errors), out.errors);
    out.errors.insert(out.errors.end(), out.job.errors.begin(), out.job.errors.end());
    return out;
}

}  // namespace kplx::job
