// kplx job claims: the open claims of the plant database, listed or given back.
#include "kplx/commands/job_claims.h"

#include "kplx/commands/help_format.h"
#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/process_id.h"
#include "kplx/record/claim_settling.h"
#include "kplx/record/connection_text.h"
#include "kplx/record/plant_claims.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace kplx {

// Registers kplx job claims and runs it. addClaimsCommand binds --db, --station and --release into
// a caller-owned ClaimsOptions that must outlive parsing, since runClaimsCommand reads it
// afterwards. runClaimsCommand reads the open claims through record::PlantClaims, for one station
// or all, prints each, and with --release gives each back before printing it, then ends with a
// count.
CLI::App *addClaimsCommand(CLI::App &job, ClaimsOptions &o)
{
    CLI::App *claims = job.add_subcommand("claims", "List the loads the plant database holds as under way; give back a station's");
    // required() is also met by $KPLX_DB, since envname fills the option when --db is absent.
    claims->add_option("--db", o.connection, "the plant's database: DSN=NAME or an ODBC connection string "
                                             "(required: this, or $KPLX_DB when not given); a password is never shown")
        ->envname("KPLX_DB")
        ->required()
        ->type_name("CONNECTION");
    claims->add_option("--station", o.station, "only this station's claims (default: every station's)")->type_name("NAME");
    claims->add_flag("--release", o.release, "give back the claims listed (with --station only): their quota places are "
                                             "free again and their meters may be loaded again");
    HelpPage page;
    page.notes = "A claim stays under way (\"loading\") when its station stopped between the claim and settling it (a crash, a power "
                 "cut); the station settles its own at its next start, from its log. Use --release for a station that "
                 "will not start again, once its meters are known not to be loaded ok: a meter loaded ok whose claim is "
                 "given back may be loaded again.";
    page.examples = {{"kplx job claims --db DSN=plant", "every station's loads under way"},
                     {"kplx job claims --db DSN=plant --station line-3 --release", "give back line-3's claims"}};
    page.exitCodes = {{0, "success"}, {1, "usage; --release without --station"}, {10, "the database cannot be used"}};
    setHelp(*claims, page);
    return claims;
}

int runClaimsCommand(const ClaimsOptions &o)
{
    // Checked here rather than by CLI11 so the message can say why; the database is not touched.
    if (o.release && o.station.empty()) {
        std::fprintf(stderr, "kplx: job claims: --release needs --station: give back one station's claims at a time\n");
        return kExitUsage;
    }
    // The owner is made from this host's name and process id.
    record::PlantClaims plant(o.connection, record::PlantDbOptions(),
                              record::claimOwner(platform::hostName(), platform::processId()));
    std::vector<record::OpenClaim> open;
    // An empty station asks for every station's claims.
    odbc::Status s = plant.openClaims(o.station, open);
    if (!s.ok) {
        std::fprintf(stderr, "kplx: --db: cannot read the claims of \"%s\": %s\n", record::shownConnection(o.connection).c_str(),
                     s.text().c_str());
        return kExitDatabase;
    }
    size_t released = 0;
    for (const record::OpenClaim &c : open) {
        bool gone = false;
        // The first claim that cannot be given back stops the loop; those before it stay given
        // back and printed.
        if (o.release && !(s = plant.release(c.claimId, gone)).ok) {
            std::fprintf(stderr, "kplx: --db: cannot give back claim %s: %s\n", c.claimId.c_str(), s.text().c_str());
            return kExitDatabase;
        }
        // gone is left false when release reports nothing given back, so released counts only
        // claims actually given back.
        released += gone ? 1 : 0;
        std::printf("%s  %s  job %s  %s  station %s (%s)%s\n", c.time.c_str(), c.claimId.c_str(), shownText(c.job).c_str(),
                    c.serial.empty() ? "(no serial)" : shownText(c.serial).c_str(), shownText(c.station).c_str(),
                    shownText(c.owner).c_str(), gone ? ": given back" : "");
    }
    // With --release the count is of claims given back, which may be fewer than those listed.
    if (o.release)
        std::printf("%zu claims of station %s given back\n", released, shownText(o.station).c_str());
    else
        std::printf("%zu loads under way\n", open.size());
    return kExitOk;
}

}  // namespace kplx
