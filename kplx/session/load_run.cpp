// The opening, the outputs and the end that a batch load and the station share.
#include "kplx/session/load_run.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/job/job_rules.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/terminal.h"
#include "kplx/record/connection_text.h"
#include "kplx/platform/process_id.h"
#include "kplx/record/claim_settling.h"
#include "kplx/record/log_claims.h"
#include "kplx/session/sinks.h"

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace kplx {

namespace {

// A claim must not hold up a plug-in for long when the plant database is away.
constexpr unsigned kClaimLoginSeconds = 5;
constexpr unsigned kClaimQuerySeconds = 10;

}  // namespace

LoadRun::LoadRun(const LoadOptions &o)
    : o_(o), seats_(o.jobs), gate_(o.hasJob() ? &o.job : nullptr),
      slotOf_([this](const std::string &location) { return gate_.slotAt(location); }),
      sinks_(makeSinks(o, platform::stdoutIsLiveTerminal))
{
    settings_.session = o.session;
    settings_.dryRun = o.dryRun;
    settings_.askVersion = !o.log.empty() || o.dryRun || gate_.wantsVersion();
    if (o.jobs > 0)
        settings_.seats = &seats_;
    if (gate_.active())
        settings_.gate = &gate_;
    context_.job = gate_.name();
    context_.station = o.station.empty() ? platform::hostName() : o.station;
    context_.kplxVersion = KPLX_VERSION;
    context_.file = o.file;
    context_.dryRun = o.dryRun;
}

int LoadRun::open()
{
    if (int code = readFile())
        return code;
    if (int code = checkJobFile())
        return code;
    if (int code = openLog())
        return code;
    if (int code = keepJobPromises())
        return code;
    start();
    return kExitOk;
}

int LoadRun::readFile()
{
    file_ = readDatabaseFile(o_.file, o_.raw, RawPolicy{o_.force, true});
    if (!file_.ok())
        return fail(kExitFile, file_.error);
    context_.databaseKnown = true;
    context_.databaseBytes = file_.view.size;
    context_.databaseSha256 = databaseSha256(file_.view);
    sinks_.fileRead(FileFacts{context_.databaseBytes, file_.view.dataFrames(), context_.databaseSha256});
    return kExitOk;
}

int LoadRun::openLog()
{
    std::string error;
    return sinks_.open(error) ? kExitOk : fail(kExitFile, error);
}

void LoadRun::start()
{
    RunStart start;
    start.file = shownText(o_.file);
    start.database = FileFacts{context_.databaseBytes, file_.view.dataFrames(), context_.databaseSha256};
    start.dryRun = o_.dryRun;
    start.station = shownText(context_.station);
    start.kplxVersion = context_.kplxVersion;
    start.watch = o_.watch;
    if (gate_.active())
        start.job = shownText(gate_.name());
    sinks_.starting(start);
    sinks_.started(start);
    if (!start.page.empty())
        sinks_.say("station page: " + start.page);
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

// The job approves one database: any other is refused before a device is opened.
int LoadRun::checkJobFile()
{
    if (!gate_.active())
        return kExitOk;
    const job::FileVerdict verdict = job::fileMatchesJob(o_.job, shownText(o_.file), context_.databaseSha256);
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
            gate_.useClaims(std::move(local), nullptr, station, context_.databaseSha256);
    } else {
        record::PlantDbOptions options;
        options.loginTimeoutSeconds = kClaimLoginSeconds;
        options.queryTimeoutSeconds = kClaimQuerySeconds;
        auto plant = std::make_unique<record::PlantClaims>(o_.db, options, record::claimOwner(host, platform::processId()));
        settleClaims(*plant);
        gate_.useClaims(std::move(plant), countLocally ? std::move(local) : nullptr, station, context_.databaseSha256);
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

Record LoadRun::record(const MeterReport &report)
{
    const Record r = newMeterRecord(context_, report);
    sinks_.kept(report, r);
    if (!report.recordId.empty())
        gate_.settle(report.recordId, report.outcome == Outcome::ok);   // after the log, so a crash between leaves it to the log
    return r;
}

Record LoadRun::result(const MeterReport &meter)
{
    MeterReport report = meter;
    const std::string note = gate_.claimNote(report.recordId);   // loaded on the log's count alone
    if (!note.empty())
        report.detail = report.detail.empty() ? note.substr(2, note.size() - 3) : report.detail + note;
    const Record r = record(report);
    sinks_.result(report, r);
    return r;
}

int LoadRun::fail(int code, const std::string &error, const std::vector<MeterReport> &refused)
{
    for (const MeterReport &r : refused)
        sinks_.namedByError(record(r));
    console::complain(error);
    RunEnd end;
    end.exitCode = code;
    end.error = error;
    sinks_.closing(end);
    sinks_.ended(end);
    return code;
}

int LoadRun::end(int exitCode, const MeterSummary &summary)
{
    RunEnd end;
    end.exitCode = exitCode;
    end.metersTried = true;
    end.summary = summaryJson(summary);
    sinks_.closing(end);
    sinks_.ended(end);
    return end.exitCode;
}

// Said while the plant database cannot take the job's claims: the next plug-in tries again.
std::string LoadRun::claimsLine() const
{
    return gate_.plantProblem().empty() ? "" : "claims: the plant database does not answer, nothing is loaded";
}

}  // namespace kplx
