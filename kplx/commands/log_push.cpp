// kplx log push LOG --db CONNECTION: sends the records of a log that the plant's database lacks.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"

#include "kplx/common/exit_codes.h"
#include "kplx/record/connection_text.h"
#include "kplx/record/plant_db.h"
#include "kplx/record/log_copy.h"
#include "kplx/record/log_reader.h"
#include "kplx/record/send_cursor.h"

#include <cstdio>
#include <memory>

namespace kplx {

namespace {

// Filled by CLI11 while the command line is parsed and read by runLogPush afterwards. defineLog
// keeps it in a shared_ptr, so the addresses bound to the options stay valid until the run.
struct LogPushOptions {
    std::string log;
    std::string connection;   // --db, else KPLX_DB
};

using namespace kplx::record;

// The messages below name the database through shownConnection(connection), never through the raw
// string.
const char kConnectionHelp[] =
    "the plant's database: DSN=NAME, or an ODBC connection string such as "
    "Driver={SQLite3};Database=plant.db (required: this, or $KPLX_DB when not given); a password is never shown";

// Every message goes to stderr with a "kplx: " prefix, so stdout carries only the one summary
// line.
void sayLine(const std::string &text) { std::fprintf(stderr, "kplx: %s\n", text.c_str()); }

// The lines the reader passed over, the first few by number.
void saySkipped(const std::string &log, const LogCounts &counts)
{
    // Counts only the lines named one by one, so the rest can be given as a single total.
    uint64_t said = 0;
    for (const SkippedLine &line : counts.skipped) {
        if (!line.id.empty())
            continue;   // a record: said with the failures
        sayLine(log + " line " + std::to_string(line.lineNumber) + ": skipped, " + line.why);
        ++said;
    }
    // For example, 3 torn and 4 invalid lines, 5 of them named in skipped: "2 more lines skipped".
    // When said reaches all, nothing more is printed, and the unsigned subtraction is never made.
    const uint64_t all = counts.torn + counts.invalid;
    if (all > said)
        sayLine(log + ": " + std::to_string(all - said) + " more lines skipped");
}

void sayRefused(const std::string &log, const LogCopier &copier)
{
    // refused() holds the records kept by name, and counts().refused holds them all; with 12
    // refused and 10 kept, the last line says "2 more records not stored".
    for (const RefusedRecord &r : copier.refused())
        sayLine(log + " line " + std::to_string(r.lineNumber) + " (" + r.id + "): not stored: " + r.problem);
    if (copier.counts().refused > copier.refused().size())
        sayLine(log + ": " + std::to_string(copier.counts().refused - copier.refused().size()) + " more records not stored");
}

// The cursor is moved on only where a station keeps one: a log brought here to be pushed gets
// no new file beside it. A cursor that cannot be written costs the station's next start a
// longer check, nothing else: its failure is passed over.
void moveCursor(const std::string &log, const std::string &connection, const LogCopier &copier)
{
    // old is read only to learn whether a cursor file exists; its fields are not used. With no
    // record checked (lastChecked() null), the cursor is left as it was.
    SendCursor old;
    if (!copier.lastChecked() || !readCursor(cursorPath(log), old))
        return;
    const LogRecord &r = *copier.lastChecked();
    std::string ignored;
    // The new cursor records the last checked record's line offset, end offset, line number and
    // id, tagged with databaseKey(connection).
    writeCursor(cursorPath(log), SendCursor{databaseKey(connection), r.lineOffset, r.endOffset, r.lineNumber, r.row.id},
                ignored);
}


// Builds the "log" group with "push" under it; require_subcommand(1) makes a bare "kplx log" a
// usage error. It returns the group, not push, and defineLog ties the run to it.
CLI::App *addLogCommand(CLI::App &app, LogPushOptions &options)
{
    CLI::App *log = app.add_subcommand("log", "Work with a --log file: send its records to the plant's database");
    log->require_subcommand(1);
    CLI::App *push = log->add_subcommand("push", "Send the records of LOG that the database lacks");
    push->add_option("LOG", options.log, "a log written by kplx load --log")->required()->type_name("FILE");
    // With envname, a KPLX_DB value satisfies required() when --db is not given.
    push->add_option("--db", options.connection, kConnectionHelp)->envname("KPLX_DB")->required()->type_name("CONNECTION");
    HelpPage page;
    page.about = "Records already in the database are left as they are (each record's id is its key), so pushing "
                 "a log twice stores each record once.";
    page.examples = {
        {"kplx log push loads.jsonl --db DSN=plant", "send what the plant's database lacks of loads.jsonl"},
        {"KPLX_DB='Driver={SQLite3};Database=plant.db' kplx log push loads.jsonl",
         "the same into an SQLite file, the connection from the environment"},
    };
    page.exitCodes = {{0, "every record of LOG is in the database"},
                      {1, "usage"},
                      {2, "LOG cannot be read, or is not a regular file"},
                      {10, "the database cannot be used, or some records were not stored (each is named)"}};
    setHelp(*push, page);
    // The group's page repeats the examples and exit codes, so "kplx log --help" shows them
    // without the about text.
    HelpPage group;
    group.examples = page.examples;
    group.exitCodes = page.exitCodes;
    setHelp(*log, group);
    return log;
}

// The log is opened before the database, so an unreadable log gives kExitFile without any
// connection attempt.
int runLogPush(const LogPushOptions &options)
{
    const std::string shown = shownConnection(options.connection);
    LogReader reader;
    std::string error;
    if (!reader.open(options.log, error)) {
        sayLine(error);
        return kExitFile;
    }
    PlantDb db;
    odbc::Status s = db.open(options.connection);
    if (!s.ok) {
        sayLine("cannot use the database \"" + shown + "\": " + s.text());
        return kExitDatabase;
    }
    LogCopier copier(reader, db);
    LogCopier::Step step = LogCopier::Step::more;
    // step() is called until it returns anything other than more; that final step decides whether
    // the database was lost.
    while (step == LogCopier::Step::more)
        step = copier.step();
    uint64_t notSent = 0;
    // The cursor is moved on only when the database was not lost.
    if (step == LogCopier::Step::lost) {
        // The rest of the log is counted, so that the user knows how much did not go.
        LogRecord r;
        // Each record the reader still yields after the loss is counted as failed.
        while (reader.next(r))
            ++notSent;
        sayLine("lost the database \"" + shown + "\": " + copier.problem());
    } else {
        moveCursor(options.log, options.connection, copier);
    }
    // A read error is said here and also decides the exit code below when no record failed.
    if (!reader.readError().empty())
        sayLine(reader.readError());
    saySkipped(options.log, reader.counts());
    sayRefused(options.log, copier);

    const CopyCounts &c = copier.counts();
    const uint64_t failed = c.refused + notSent;
    // For example, 5 sent, 3 already there, 1 refused and 2 not sent print "11 records: 5 sent, 3
    // already there, 3 failed". Only a total of exactly 1 drops the "s".
    const uint64_t records = c.sent + c.alreadyThere + failed;
    std::printf("%s: %llu record%s: %llu sent, %llu already there, %llu failed\n", options.log.c_str(),
                static_cast<unsigned long long>(records), records == 1 ? "" : "s", static_cast<unsigned long long>(c.sent),
                static_cast<unsigned long long>(c.alreadyThere), static_cast<unsigned long long>(failed));
    // Failed records outrank a read error: exit 10, not 2.
    if (failed > 0)
        return kExitDatabase;
    return reader.readError().empty() ? kExitOk : kExitFile;
}

}  // namespace

Command defineLog(CLI::App &app)
{
    // The options are bound to CLI11 by reference, and the run lambda holds this pointer so they
    // live as long as the command.
    auto options = std::make_shared<LogPushOptions>();
    CLI::App *log = addLogCommand(app, *options);
    return {log, [options] { return runLogPush(*options); }};
}

}  // namespace kplx
