// Claims kept in the plant's database, so that every station of a job keeps its quota and its
// reload rule: a row per load under way or loaded ok in kplx_claims, unique per job, database
// and serial under reload = "refuse", and a row per job in kplx_quotas counting the places
// taken (ok loads and loads under way). A claim is one short transaction: the quota's row moved
// with UPDATE ... SET used = used + 1 WHERE job = ? AND used < quota, then the claim's row
// inserted, the database's own key refusing a second claim of the same meter. Nothing here
// holds a job's rows in memory: each claim asks about its own meter.
//
// One connection, shared by the meters' threads under a lock; a connection that fails is
// opened again at the next call. A claim the database cannot answer is `unreachable`: the
// caller fails closed.
#pragma once

#include "kplx/record/claims.h"
#include "kplx/record/plant_db.h"
#include "kplx/platform/threads.h"

#include <string>
#include <vector>

namespace kplx::record {

// A claim left `loading` by a station: what settling it at the next start, or a supervisor's
// release, works on.
struct OpenClaim {
    std::string claimId;
    std::string job;
    std::string serial;
    std::string station;
    std::string owner;   // "host pid" of the process that made it
    std::string time;
};

class PlantClaims : public Claims {
public:
    PlantClaims(std::string connection, PlantDbOptions options, std::string owner);

    // Connects and makes the tables when absent; the failure's text hides passwords.
    odbc::Status open();

    ClaimAnswer claim(const ClaimRequest &request) override;
    bool settle(const ClaimRequest &request, bool ok) override;
    std::optional<uint64_t> okLoads(const std::string &job) override;
    std::string where() const override { return "the plant database"; }

    // The claims of `station` still loading (every station's with ""), oldest first.
    odbc::Status openClaims(const std::string &station, std::vector<OpenClaim> &claims);
    // Gives a claim back (its quota place too); false when it was not there to give.
    odbc::Status release(const std::string &claimId, bool &released);
    odbc::Status markOk(const std::string &claimId);

private:
    odbc::Status connected();
    odbc::Status createTables();
    odbc::Status ensureQuotaRow(const std::string &job);
    ClaimAnswer loadedBefore(const ClaimRequest &request);
    ClaimAnswer take(const ClaimRequest &request);
    ClaimAnswer holder(const ClaimRequest &request, const odbc::Status &failed);
    odbc::Status hidden(odbc::Status s) const;
    odbc::Status giveBack(const std::string &claimId, bool &released);
    odbc::Status markOkHeld(const std::string &claimId);

    std::string connectionString_;
    PlantDbOptions options_;
    std::string owner_;
    Dialect dialect_ = Dialect::standard;
    odbc::Connection connection_;
    platform::Mutex mutex_;
};

// The statements that make the claims' tables, for the documentation's check too.
std::vector<std::string> claimSchemaStatements(Dialect dialect);

}  // namespace kplx::record
