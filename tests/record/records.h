// Records of schema 1 as kplx writes them, for the tests and the outage feeder: their fields
// in RECORD.md's order, with nulls, failures, several attempts and text beyond ASCII among them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace recordtest {

using json = nlohmann::ordered_json;

// A record of schema 1, its fields in RECORD.md's order; `n` makes its id and serial.
inline json record(unsigned n, unsigned run = 1)
{
    // Room for the 32 hex digits of the id and the terminating null.
    char id[33];
    // Eight, eight and sixteen hex digits make 32, with `run` in the middle and `n` at the end, so
    // records differ by either; for n = 4 and run = 1 the id ends in "00000001" then
    // "0000000000000004".
    std::snprintf(id, sizeof id, "%08x%08x%016x", 0x6b706c78u, run, n);
    char serial[16];
    // "KP" and at most ten digits of an unsigned always fit the 16 bytes; n = 4 gives "KP000004".
    std::snprintf(serial, sizeof serial, "KP%06u", n);
    // Every fifth record fails (n = 4, 9, 14, …), which is why record(4) is the failed load the
    // column test reads.
    const bool failed = n % 5 == 4;
    json attempts = json::array();
    // A failed record carries two attempts, a first NAK then the final one; a passing record
    // carries one.
    if (failed)
        attempts.push_back(json{{"result", "nak"}, {"message", "the meter answered NAK to block 42 of 548"},
                                {"framesSent", 44}, {"seconds", 0.612}});
    // The last attempt repeats the record's own result and frame count (12 or 551), so the
    // attempts agree with the top-level fields.
    attempts.push_back(json{{"result", failed ? "nak" : "ok"}, {"message", failed ? "NAK again" : "loaded"},
                            {"framesSent", failed ? 12 : 551}, {"seconds", 7.125}});
    // The null fields cycle on `n` independently: job is null when n % 3 == 0, slot on odd n,
    // meterVersion when n % 4 == 0, latencyRestored when n % 7 == 0. The seconds of the time stay
    // within 10 to 59, so n = 4 gives "12:34:14.125Z".
    return json{{"schema", 1},
                {"id", id},
                {"time", "2026-12-13T12:34:" + std::to_string(10 + n % 50) + ".125Z"},
                {"station", "línea-3 \u20ac"},
                {"kplxVersion", "1.0.0"},
                {"job", n % 3 == 0 ? json(nullptr) : json("WO-1187")},
                {"slot", n % 2 == 0 ? json("A1") : json(nullptr)},
                {"file", "C:\\jobs\\kplx-loader-sample.exe"},
                {"databaseBytes", 70085},
                {"databaseSha256", std::string(64, 'c')},
                {"serial", serial},
                {"location", "1-2.1"},
                {"versionAsked", true},
                {"meterVersion", n % 4 == 0 ? json(nullptr) : json("KPLX Meter V2.10 \xF0\x9F\x98\x80")},
                {"result", failed ? "nak" : "ok"},
                {"passed", !failed},
                {"exitCode", failed ? 5 : 0},
                {"message", failed ? "the meter answered NAK" : "loaded 70085 bytes in 548 blocks, 7.7 s"},
                {"framesSent", failed ? 12 : 551},
                {"attempts", attempts},
                {"seconds", failed ? 7.737 : 7.125},
                {"latencyMs", 2},
                {"latencyFoundMs", 16},
                {"latencyRestored", n % 7 == 0 ? json(nullptr) : json(true)},
                {"tuningProblem", nullptr},
                {"dryRun", false}};
}

// One record as a log line, ending in its newline.
inline std::string line(const json &r) { return r.dump() + "\n"; }
// Rebuilds the whole record only to read back the id it would carry.
inline std::string idOf(unsigned n, unsigned run = 1) { return record(n, run)["id"].get<std::string>(); }

}  // namespace recordtest
