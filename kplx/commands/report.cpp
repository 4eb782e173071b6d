// kplx report: meters, loads, yields and times per group, from load logs or the plant's database.
#include "kplx/commands/report.h"
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/commands/option_checks.h"

#include "kplx/common/exit_codes.h"
#include "kplx/files/output_file.h"
#include "kplx/record/connection_text.h"
#include "kplx/record/record_columns.h"
#include "kplx/report/accumulator.h"
#include "kplx/report/database_report.h"
#include "kplx/report/log_source.h"
#include "kplx/report/outputs.h"
#include "kplx/report/utc_time.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kplx {

namespace {

// Any word not matched, including an empty one, gives job.
report::GroupBy groupBy(const std::string &name)
{
    if (name == "station") return report::GroupBy::station;
    if (name == "slot") return report::GroupBy::slot;
    if (name == "day") return report::GroupBy::day;
    if (name == "hour") return report::GroupBy::hour;
    return report::GroupBy::job;
}

// What a log held that the report could not use, said once per log.
void warnAbout(const report::LogSource &log)
{
    // One unreadable line reads "1 line is"; more read "N lines are". Only the first one's line
    // number and reason are given.
    if (log.unreadable() > 0)
        std::fprintf(stderr, "kplx: %s: %llu line%s not a record and not counted (the first, line %llu: %s)\n",
                     log.path().c_str(), static_cast<unsigned long long>(log.unreadable()),
                     log.unreadable() == 1 ? " is" : "s are", static_cast<unsigned long long>(log.firstUnreadableLine()),
                     log.firstUnreadableWhy().c_str());
    // Zero means no line was found out of order.
    if (log.outOfOrderLine() > 0)
        std::fprintf(stderr,
                     "kplx: %s: line %llu is more than a minute earlier than a line before it; the yields take each "
                     "log to be in time order, as kplx writes it\n",
                     log.path().c_str(), static_cast<unsigned long long>(log.outOfOrderLine()));
}

// The logs' records, merged by time, through the accumulator.
int fromLogs(const std::vector<std::string> &paths, report::GroupBy by, const report::Window &window,
             report::Report &result, std::vector<report::SourceSummary> &summaries)
{
    // Each path is compared with those before it, before any log is opened. The comparison is on
    // exact text, so "a.jsonl" and "./a.jsonl" are not taken as the same.
    for (size_t i = 0; i < paths.size(); ++i)
        if (std::find(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i), paths[i]) != paths.begin() + static_cast<std::ptrdiff_t>(i))
            return commandFailure(kExitUsage, paths[i] + " is given twice: its records would count twice");

    std::vector<std::unique_ptr<report::LogSource>> logs;
    // Raw pointers into logs, which owns the sources and outlives the merge.
    std::vector<report::RecordSource *> sources;
    for (const std::string &path : paths) {
        logs.push_back(std::make_unique<report::LogSource>(path));
        // The first log that cannot be opened stops the report with its error.
        if (!logs.back()->opened())
            return commandFailure(kExitFile, logs.back()->error());
        sources.push_back(logs.back().get());
    }
    report::Accumulator accumulator(by, window);
    report::MergedRecords records(sources);
    report::ReportRecord record;
    while (records.next(record))
        accumulator.add(record);
    // A read error discards the whole report rather than printing partial figures.
    if (!records.error().empty())
        return commandFailure(kExitFile, records.error() + "; no report");
    result = accumulator.finish();
    // Warnings and per-log summaries come after the figures are final; each summary gives a path,
    // its line count and its unreadable count.
    for (const auto &log : logs) {
        warnAbout(*log);
        summaries.push_back({log->path(), log->lines(), log->unreadable()});
    }
    return kExitOk;
}

// The database's figures, counted by the database (report/database_report.h).
int fromDatabase(const std::string &connection, report::GroupBy by, const report::Window &window,
                 report::Report &result, std::vector<report::SourceSummary> &summaries)
{
    // Every message names the connection through its shown form.
    const std::string shown = record::shownConnection(connection);
    const report::DatabaseReport read = report::reportFromDatabase(connection, by, window, result);
    // Not connected means the database could not be reached; connected but not ok means
    // kLoadsTable could not be read. Both exit with kExitDatabase.
    if (!read.connected)
        return commandFailure(kExitDatabase, "cannot use the database \"" + shown + "\": " + read.problem);
    if (!read.ok)
        return commandFailure(kExitDatabase, std::string("cannot read table ") + record::kLoadsTable + " in the database \"" +
                                          shown + "\": " + read.problem);
    // A database has no lines, so both counts are zero.
    summaries.push_back({shown, 0, 0, true});
    return kExitOk;
}

}  // namespace

ReportCommand::ReportCommand(CLI::App &app)
{
    command_ = app.add_subcommand("report", "Meters, loads, yields, retries, failures and times from load logs or "
                                            "the database");
    command_->add_option("LOG", logs_, "a --log file (JSON Lines); several are merged by time")->type_name("FILE");
    command_->add_option("--db", db_,
                         "the plant's database instead of logs (table kplx_loads): an ODBC connection string or "
                         "DSN=NAME; also KPLX_DB when no LOG is given; a password is never shown (default: none)")
        ->type_name("CONNECTION");
    // oneOf rejects any other word at parse time, so groupBy only sees these words or an unset
    // value.
    command_->add_option("--by", by_, "group by job, station, slot, day or hour, in UTC (default: job)")
        ->check(oneOf({"job", "station", "slot", "day", "hour"}))
        ->type_name("GROUP");
    command_->add_option("--since", since_,
                         "only records from this UTC time on: 2026-12-13 or 2026-12-13T06:30 (default: from the first)")
        ->type_name("TIME");
    command_->add_option("--until", until_, "only records before this UTC time, not at it (default: to the last)")
        ->type_name("TIME");
    CLI::Option *json = command_->add_flag("--json", json_, "print the report as JSON");
    // --json and --csv exclude each other; --html can go with either or with the table.
    command_->add_flag("--csv", csv_, "print the report as CSV, a row per group and one for all (not with --json)")
        ->excludes(json);
    command_->add_option("--html", html_, "also write the report as one self-contained page with a chart (default: none)")
        ->type_name("OUT");
    HelpPage page;
    page.notes = "A meter is a serial number within a job; it counts in the group of its first load. First-pass "
                 "yield: meters whose first load was ok at its first attempt; final yield: meters whose last load "
                 "was ok. Dry runs, devices that are not meters, ignored ports and records without a serial number "
                 "are not counted (see the man page). With --db the database does the counting, with the same "
                 "definitions.";
    page.examples = {
        {"kplx report loads.jsonl", "meters, loads, yields and times per job"},
        {"kplx report --by day --since 2026-12-01 --html week.html line-*.jsonl",
         "several stations' logs, a group a day from December 1, and a page with a chart"},
        {"kplx report --db DSN=plant --by slot", "the plant's database, a group a slot"},
    };
    page.exitCodes = {{0, "success"},
                      {1, "usage; also a --since or --until that is not a time, a log given twice, or both LOG "
                          "and --db"},
                      {2, "a log cannot be read, or OUT cannot be written"},
                      {10, "the database cannot be used"}};
    setHelp(*command_, page);
}

// True only when "report" appeared on the command line.
bool ReportCommand::chosen() const { return command_->parsed(); }

// The connection to report on: --db, else KPLX_DB when no log is given; "" for the logs.
std::string ReportCommand::connection() const
{
    // KPLX_DB is read only when neither --db nor any log is given; "kplx report a.jsonl" with
    // KPLX_DB set reports on the log.
    if (command_->count("--db") > 0 || !logs_.empty())
        return db_;
    const char *env = std::getenv("KPLX_DB");
    return env != nullptr ? env : "";
}

int ReportCommand::run() const
{
    report::Window window;
    std::string problem;
    // hasSince is set from the parse result, so a failed parse leaves it false and returns a usage
    // error with the parser's reason.
    if (!since_.empty() && !(window.hasSince = report::parseUserTime(since_, window.sinceMs, problem)))
        return commandFailure(kExitUsage, "--since: " + problem);
    if (!until_.empty() && !(window.hasUntil = report::parseUserTime(until_, window.untilMs, problem)))
        return commandFailure(kExitUsage, "--until: " + problem);
    // Equal times are refused as well: --since 2026-12-13 --until 2026-12-13 leaves nothing
    // between.
    if (window.hasSince && window.hasUntil && window.untilMs <= window.sinceMs)
        return commandFailure(kExitUsage, "--until " + until_ + " is not after --since " + since_ +
                                       ": nothing falls between (--until is not included: --since 2026-12-13 "
                                       "--until 2026-12-14 is the 13th)");
    const std::string connection = this->connection();
    // Both checks use whether --db was given, not its value, so "--db ''" with logs is still a
    // conflict, and "--db ''" alone is "--db is empty".
    if (!logs_.empty() && command_->count("--db") > 0)
        return commandFailure(kExitUsage, "give LOG files or --db, not both");
    if (logs_.empty() && connection.empty())
        return commandFailure(kExitUsage, command_->count("--db") > 0 ? "--db is empty"
                                                               : "nothing to report on: give LOG files, or --db "
                                                                 "CONNECTION (or KPLX_DB)");

    report::Report result;
    std::vector<report::SourceSummary> summaries;
    // No logs means the database, whose connection was found non-empty above.
    const int code = logs_.empty() ? fromDatabase(connection, groupBy(by_), window, result, summaries)
                                   : fromLogs(logs_, groupBy(by_), window, result, summaries);
    if (code != kExitOk)
        return code;
    // The page is written before anything is printed, so a failed write exits 2 with no report on
    // stdout.
    if (!html_.empty()) {
        const std::string page = report::htmlPage(result, summaries);
        OutputFile out(html_, html_);
        // Each step runs only if the one before it succeeded, and out.error() describes the first
        // step that failed.
        if (!out.create(0644) || !out.write(reinterpret_cast<const uint8_t *>(page.data()), page.size()) || !out.commit())
            return commandFailure(kExitFile, out.error());
    }
    // JSON wins, then CSV, else the table; --json and --csv cannot both be set.
    const std::string text = json_ ? report::jsonText(result, summaries)
                                   : csv_ ? report::csvText(result) : report::tableText(result);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace kplx

namespace kplx {

Command defineReport(CLI::App &app)
{
    // The constructor adds "report" to app, so get_subcommand finds it. The lambda holds the
    // command so its bound fields outlive parsing.
    auto command = std::make_shared<ReportCommand>(app);
    return {app.get_subcommand("report"), [command] { return command->run(); }};
}

}  // namespace kplx
