// The opening, the outputs and the end that a batch load and the station share.
#include "kplx/session/load_run.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/job/job_rules.h"
#include "kplx/output/wording.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/terminal.h"
#include "kplx/record/connection_text.h"
#include "kplx/platform/process_id.h"
#include "kplx/record/claim_settling.h"
#include "kplx/record/log_claims.h"

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace kplx {

namespace {

// The database's last chance at the end: long enough for a reconnection and a few hundred
// inserts, short enough that a station's operator is not kept waiting by a database away.
constexpr unsigned kDatabaseFinishMs = 5000;
// A claim must not hold up a plug-in for long when the plant database is away.
constexpr unsigned kClaimLoginSeconds = 5;
constexpr unsigned kClaimQuerySeconds = 10;

}  // namespace

LoadRun::LoadRun(const LoadOptions &o) : o_(o), slots_(o.jobs), gate_(o.hasJob() ? &o.job : nullptr)
{
    summary_.file = o.file;
    summary_.dryRun = o.dryRun;
    settings_.session = o.session;
    settings_.dryRun = o.dryRun;
    settings_.askVersion = !o.log.empty() || o.dryRun || gate_.wantsVersion();
    if (o.jobs > 0)
        settings_.slots = &slots_;
    if (gate_.active())
        settings_.gate = &gate_;
    context_.job = gate_.name();
    context_.station = o.station.empty() ? platform::hostName() : o.station;
    context_.kplxVersion = KPLX_VERSION;
    context_.file = o.file;
    context_.dryRun = o.dryRun;
}

int LoadRun::openFile()
{
    file_ = readDatabaseFile(o_.file, o_.raw, RawPolicy{o_.force, true});
    if (!file_.ok())
        return fail(kExitFile, file_.error);
    summary_.fileRead = true;
    summary_.databaseBytes = file_.view.size;
    summary_.blocks = file_.view.dataFrames();
    summary_.databaseSha256 = databaseSha256(file_.view);
    context_.databaseKnown = true;
    context_.databaseBytes = summary_.databaseBytes;
    context_.databaseSha256 = summary_.databaseSha256;
    if (int code = checkJobFile())
        return code;
    std::string error;
    if (!openLog(error))
        return fail(kExitFile, error);
    if (int code = keepJobPromises())
        return code;
    if (!o_.db.empty()) {
        record::SenderOptions sending;
        sending.connection = o_.db;
        sending.logPath = o_.log;
        sender_ = std::make_unique<record::DbSender>(sending);
    }
    if (o_.events()) {
        Record e = event("start");
        e["file"] = shownText(o_.file);
        e["databaseBytes"] = summary_.databaseBytes;
        e["blocks"] = summary_.blocks;
        e["databaseSha256"] = summary_.databaseSha256;
        e["dryRun"] = o_.dryRun;
        e["station"] = shownText(context_.station);
        e["kplxVersion"] = context_.kplxVersion;
        e["watch"] = o_.watch;
        e["job"] = gate_.active() ? Record(shownText(gate_.name())) : Record(nullptr);
        events_.write(e);
    }
    return kExitOk;
}

int LoadRun::openBackend()
{
    std::string error;
    backend_ = link::openBackend(error);
    if (!backend_)
        return fail(kExitPort, error);
    if (!o_.selection.ports.empty() && !backend_->knowsLocations())
        return fail(kExitPort, "-p needs the devices' USB locations, which " + backend_->locationsMissing());
    return kExitOk;
}

ProgressDisplay LoadRun::newDisplay()
{
    const ProgressMode mode = o_.events()                       ? ProgressMode::events
                              : !o_.human()                     ? ProgressMode::none
                              : platform::stdoutIsLiveTerminal() ? ProgressMode::live
                                                                 : ProgressMode::plain;
    ProgressOutput output;
    output.colour = mode == ProgressMode::live && platform::colourWanted(false);
    return ProgressDisplay(mode, static_cast<uint32_t>(file_.view.dataFrames()), output, &events_);
}

bool LoadRun::openLog(std::string &error)
{
    if (o_.log.empty())
        return true;
    if (!log_.open(o_.log, error)) {
        error = "--log: " + error + "; nothing loaded";
        return false;
    }
    return true;
}

// The job approves one database: any other is refused before a device is opened.
int LoadRun::checkJobFile()
{
    if (!gate_.active())
        return kExitOk;
    const job::FileVerdict verdict = job::fileMatchesJob(o_.job, shownText(o_.file), summary_.databaseSha256);
    return verdict.matches ? kExitOk : fail(kExitFile, verdict.message + "; nothing loaded");
}

// A job with a quota or reload = "refuse" claims each load where every station sharing it
// looks: the plant database with --db, else the claims file beside --log (stations on one
// host). A database away does not stop the run: each meter then fails closed at its claim (or,
// with offline = "count-locally", is counted in the log and says so). A quota reached before
// the run is exit 9, nothing opened.
int LoadRun::keepJobPromises()
{
    if (!gate_.active() || !gate_.keepsPromises())
        return kExitOk;
    const std::string station = shownText(context_.station);
    const std::string host = platform::hostName();
    const bool countLocally = o_.job.offline.value == job::Offline::countLocally;
    std::unique_ptr<record::Claims> local;   // the claims file beside the log: without --db, or as its stand-in
    if (!o_.log.empty() && (o_.db.empty() || countLocally)) {
        auto claims = std::make_unique<record::LogClaims>(o_.log, host, platform::processId());
        std::string error;
        if (!claims->open(error))
            return fail(kExitFile, "--log: " + error + "; nothing loaded");
        local = std::move(claims);
    }
    if (o_.db.empty()) {
        if (local)
            gate_.useClaims(std::move(local), nullptr, station, summary_.databaseSha256);
    } else {
        record::DatabaseOptions options;
        options.loginTimeoutSeconds = kClaimLoginSeconds;
        options.queryTimeoutSeconds = kClaimQuerySeconds;
        auto plant = std::make_unique<record::PlantClaims>(o_.db, options, record::claimOwner(host, platform::processId()));
        settleClaims(*plant);
        gate_.useClaims(std::move(plant), countLocally ? std::move(local) : nullptr, station, summary_.databaseSha256);
    }
    const std::optional<uint64_t> ok = gate_.plantOkLoads();
    if (!gate_.quotaReached())
        return kExitOk;
    return fail(kExitJobRefusal, "job " + gate_.name() + " has its quota of " + std::to_string(gate_.quota()) +
                                     " ok loads already (" + std::to_string(ok.value_or(0)) + " on record): nothing loaded");
}

// This station's claims a run before left open, settled from the log; a database that does not
// answer is said now, plainly: each meter will fail closed until it does.
void LoadRun::settleClaims(record::PlantClaims &plant)
{
    const odbc::Status s = plant.open();
    const bool countLocally = o_.job.offline.value == job::Offline::countLocally;
    const std::string then = countLocally ? "loads are counted in " + o_.log + " only, and their records say so"
                                          : "no meter of job " + gate_.name() + " is loaded until it answers";
    if (!s.ok) {
        console::complain("--db: cannot claim loads in the plant database \"" + record::shownConnection(o_.db) + "\" (" +
                          s.text() + "): " + then);
        return;
    }
    const record::SettledClaims settled =
        record::settleLeftClaims(plant, shownText(context_.station), o_.log, platform::hostName(), platform::processId());
    if (!settled.problem.empty())
        console::complain("--db: cannot settle this station's earlier claims (" + settled.problem + "): they stay held");
    else if (settled.kept + settled.released + settled.left > 0)
        console::complain("--db: this station's claims left open by an earlier run: " + std::to_string(settled.kept) +
                          " loaded ok, " + std::to_string(settled.released) + " given back, " + std::to_string(settled.left) +
                          " held by another process (kplx job claims --release)");
}

MeterReport LoadRun::inSlot(const MeterReport &report) const
{
    MeterReport r = report;
    if (r.slot.empty())
        r.slot = gate_.slotAt(r.location);
    return r;
}

Record LoadRun::record(const MeterReport &report)
{
    Record r = newMeterRecord(context_, report);
    std::string error;
    if (log_.isOpen() && !log_.write(r, error)) {
        recordsMissing_.push_back({report.serial, report.location});
        if (!logFailed_)
            console::complain("--log: " + error);
        logFailed_ = true;
    } else if (sender_) {
        sender_->submit(r);   // on record in the log first: the database is its copy
    }
    if (!report.recordId.empty())
        gate_.settle(report.recordId, report.outcome == Outcome::ok);   // after the log, so a crash between leaves it to the log
    if (o_.json && !o_.events())
        summary_.meters.push_back(r);   // for the document at the end; a long shift keeps none
    return r;
}

namespace {

// Result lines fit 100 columns, and a narrower terminal's width.
ResultStyle styleFor(const ProgressDisplay &display, bool station)
{
    ResultStyle style{station, platform::colourWanted(false)};
    const int columns = platform::terminalSize().columns;
    if (display.mode() == ProgressMode::live && columns > 20 && static_cast<size_t>(columns) <= style.width)
        style.width = static_cast<size_t>(columns) - 1;
    return style;
}

}  // namespace

void LoadRun::skipped(ProgressDisplay &display, const MeterReport &device)
{
    const MeterReport report = inSlot(device);
    if (o_.events()) {
        Record e = meterEvent("skipped", tagOf(report));
        e["message"] = fullMessage(report);
        events_.write(e);
    } else if (o_.human()) {
        display.message(resultText(report, ResultWord::skip, styleFor(display, o_.watch)), false);
    }
}

Record LoadRun::result(ProgressDisplay &display, const MeterReport &meter)
{
    MeterReport report = inSlot(meter);
    const std::string note = gate_.claimNote(report.recordId);   // loaded on the log's count alone
    if (!note.empty())
        report.detail = report.detail.empty() ? note.substr(2, note.size() - 3) : report.detail + note;
    const Record r = record(report);
    const ResultWord word = wordOf(report);
    if (o_.events())
        events_.write(resultEvent(r));
    if (o_.human())
        display.message(resultText(report, word, styleFor(display, o_.watch)), false);
    else if (word == ResultWord::fail)   // a failure is said whatever --quiet or --json hide
        display.message("kplx: " + resultText(report, word, ResultStyle{o_.watch, false, kResultWidth, true}), true);
    return r;
}

void LoadRun::say(const std::string &text) const
{
    if (o_.human())
        console::say(text);
}

int LoadRun::fail(int code, const std::string &error, const std::vector<MeterReport> &refused)
{
    for (const MeterReport &r : refused) {
        const Record written = record(inSlot(r));
        if (o_.events())
            events_.write(resultEvent(written));
    }
    console::complain(error);
    finishDatabase();
    summary_.exitCode = code;
    summary_.error = error;
    if (o_.events())
        events_.write(endEvent(code, error, nullptr));
    else if (o_.json)
        console::say(loadJson(summary_));
    return code;
}

int LoadRun::end(int exitCode, const MeterSummary &summary)
{
    summary_.exitCode = recordsMissing_.empty() ? exitCode : kExitFile;
    summary_.summary = summaryJson(summary);
    summary_.recordsMissing = recordsMissing_;
    finishDatabase();
    if (!recordsMissing_.empty()) {
        std::string names;
        for (const LoadSummary::Missing &m : recordsMissing_) {
            std::string name = m.serial.empty() ? "a device without a serial number" : shownText(m.serial);
            names += (names.empty() ? "" : ", ") + name + (m.location.empty() ? "" : " at " + m.location);
        }
        const size_t n = recordsMissing_.size();
        console::complain("--log: " + std::to_string(n) + (n == 1 ? " record is" : " records are") + " missing from " +
                          o_.log + ", so " + (n == 1 ? "this load is" : "these loads are") + " not on record: " + names);
    }
    if (o_.events())
        events_.write(endEvent(summary_.exitCode, "", summary_.summary));
    else if (o_.json)
        console::say(loadJson(summary_));
    return summary_.exitCode;
}

MeterTag LoadRun::tagOf(const MeterReport &report) const
{
    return MeterTag{shownText(report.serial), shownText(report.location), shownText(report.slot),
                    gate_.active() ? shownText(gate_.name()) : std::string(), gate_.active()};
}

void LoadRun::tellDatabase(ProgressDisplay &display)
{
    if (!sender_)
        return;
    for (const record::SenderEvent &e : sender_->takeEvents()) {
        if (EventWriter *events = display.events()) {
            Record ev = event("database");
            ev["message"] = e.text;
            ev["waiting"] = sender_->status().waiting;
            events->write(ev);
        } else if (e.kind != record::SenderEvent::Kind::connected || o_.human()) {
            display.message("kplx: " + e.text, e.kind != record::SenderEvent::Kind::connected);
        }
    }
    // While the database is away, each change of what waits is an event of its own.
    const std::string line = databaseLine();
    if (EventWriter *events = display.events(); events != nullptr && line != lastDatabaseLine_ && !line.empty()) {
        Record ev = event("database");
        ev["message"] = line;
        ev["waiting"] = sender_->status().waiting;
        events->write(ev);
    }
    lastDatabaseLine_ = line;
}

std::string LoadRun::databaseLine() const
{
    // Said while the plant database cannot take the job's claims: the next plug-in tries again.
    const std::string claims = gate_.plantProblem().empty() ? "" : "claims: the plant database does not answer, nothing is loaded";
    if (!sender_)
        return claims;
    const record::SenderStatus s = sender_->status();
    if (s.connected || s.problem.empty())
        return claims;
    return (claims.empty() ? "" : claims + "; ") + "database: " + std::to_string(s.waiting) +
           (s.waiting == 1 ? " record" : " records") + " waiting";
}

size_t LoadRun::databaseWaiting() const { return sender_ ? sender_->status().waiting : 0; }

// Records the database refused for good: named at the end, every run, until stored or skipped.
void LoadRun::tellRefused(const record::SenderStatus &s)
{
    if (s.refused == 0)
        return;
    std::string names;
    for (const record::RefusedNamed &r : s.refusedRecords) {
        summary_.databaseRefused.push_back(r.id);
        names += "\n  " + (r.id.empty() ? std::string("(no id)") : r.id) +
                 (r.lineNumber > 0 ? " (line " + std::to_string(r.lineNumber) + ")" : "") + ": " + r.problem;
    }
    console::complain("--db: " + std::to_string(s.refused) + (s.refused == 1 ? " record" : " records") + " of " + o_.log +
                      " the database will not take; they stay in the log, and each run names them until they are "
                      "stored (kplx log push " + o_.log + " --db ...):" + names);
}

// One more try for what waits, within a bound; what still waits is in the log, and the next
// run or `kplx log push` sends it. The exit code is the loads' own.
void LoadRun::finishDatabase()
{
    if (!sender_)
        return;
    const record::SenderStatus s = sender_->finish(kDatabaseFinishMs);
    for (const record::SenderEvent &e : sender_->takeEvents())
        if (e.kind != record::SenderEvent::Kind::connected)
            console::complain(e.text);
    summary_.databaseWaiting = static_cast<int64_t>(s.waiting);
    tellRefused(s);
    if (s.waiting == 0 && !s.catchingUp)
        return sender_.reset();
    const std::string n = std::to_string(s.waiting);
    const std::string what = s.waiting == 0   ? "the log's earlier records were not all checked"
                             : s.waiting == 1 ? "1 record of this run still waits"
                                              : n + " records of this run still wait";
    console::complain("--db: " + what + " for the database \"" + record::shownConnection(o_.db) + "\"" +
                      (s.waiting > 0 && s.catchingUp ? " (and the log's earlier records were not all checked)" : "") +
                      "; they are in " + o_.log + ": the next kplx load --db or kplx log push " + o_.log + " sends them");
    sender_.reset();
}

}  // namespace kplx
