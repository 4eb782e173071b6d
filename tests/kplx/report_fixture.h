// Load records as kplx writes them to --log (schema 1, every field present), and a pair of
// station logs whose report figures are worked out by hand below.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace kplxtest {

struct Rec {
    const char *time;   // hh:mm:ss.mmm on 2026-12-13, or a whole UTC time
    const char *station;
    std::optional<std::string> job, slot, serial;
    const char *result;
    int attempts;
    double seconds;
    bool dryRun = false;
};

inline std::string recordLine(const Rec &r)
{
    using nlohmann::ordered_json;
    const std::string time = std::string(r.time).size() > 12 ? r.time : std::string("2026-12-13T") + r.time + "Z";
    const auto orNull = [](const std::optional<std::string> &s) { return s ? ordered_json(*s) : ordered_json(nullptr); };
    ordered_json attempts = ordered_json::array();
    for (int i = 0; i < r.attempts; ++i)
        attempts.push_back({{"result", i + 1 < r.attempts ? "nak" : r.result},
                            {"message", "attempt"},
                            {"framesSent", 550},
                            {"seconds", r.seconds / r.attempts}});
    const bool passed = std::string(r.result) == "ok" || std::string(r.result) == "would-load";
    ordered_json line{{"schema", 1},
                      {"id", "0123456789abcdef0123456789abcdef"},
                      {"time", time},
                      {"station", r.station},
                      {"kplxVersion", "1.0.0"},
                      {"job", orNull(r.job)},
                      {"slot", orNull(r.slot)},
                      {"file", "meter.exe"},
                      {"databaseBytes", 70085},
                      {"databaseSha256", "708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7"},
                      {"serial", orNull(r.serial)},
                      {"location", "1-2.1"},
                      {"versionAsked", true},
                      {"meterVersion", "KPLX Meter V2.10"},
                      {"result", r.result},
                      {"passed", passed},
                      {"exitCode", passed ? 0 : 5},
                      {"message", "a message, with \"quotes\" and a comma"},
                      {"framesSent", 550},
                      {"attempts", attempts},
                      {"seconds", r.seconds},
                      {"latencyMs", 2},
                      {"latencyFoundMs", 16},
                      {"latencyRestored", true},
                      {"tuningProblem", nullptr},
                      {"dryRun", r.dryRun}};
    // Each record its own id, as kplx gives them, but the same for the same record written again.
    char id[33];
    const std::string text = line.dump();
    std::snprintf(id, sizeof id, "%016zx%016zx", std::hash<std::string>{}(text), std::hash<std::string>{}(text + "."));
    line["id"] = id;
    return line.dump() + "\n";
}

// Station A's log, with a torn line and a blank one among its records.
inline std::string stationALog()
{
    const std::optional<std::string> none;
    return recordLine({"06:00:00.000", "st-A", "WO-1", "A1", "M1", "ok", 1, 7.7}) +
           recordLine({"06:00:10.000", "st-A", "WO-1", "A2", "M2", "nak", 1, 0.5}) +
           recordLine({"06:00:20.000", "st-A", "WO-1", "A2", "M2", "ok", 1, 7.8}) +
           recordLine({"06:01:00.000", "st-A", "WO-1", "A1", "M3", "ok", 3, 14.0}) +
           "{\"schema\":1,\"time\":\"2026-12-13T06:01:30.000Z\",\"station\":\"st-A\",\"res\n" +   // torn
           recordLine({"06:02:00.000", "st-A", "WO-1", "A1", "M4", "unplugged", 1, 3.0}) + "\n" +
           recordLine({"06:03:00.000", "st-A", "WO-1", "A1", "M1", "already-loaded", 0, 0.01}) +
           recordLine({"06:04:00.000", "st-A", "WO-1", "A2", none, "port-error", 0, 0.2}) +
           recordLine({"06:05:00.000", "st-A", "WO-1", none, "FT9", "not-a-meter", 0, 0.1}) +
           recordLine({"06:06:00.000", "st-A", "WO-1", "A1", "M5", "would-load", 0, 0.3, true});
}

// Station B's log. M3's first load is here, a minute before its second at station A: merged by
// time it passed first time; read one log after the other it would not have. M7 failed, then
// was plugged in again and loaded; M8 was loaded at its second attempt.
inline std::string stationBLog()
{
    const std::optional<std::string> none;
    return recordLine({"05:59:00.000", "st-B", "WO-1", "B1", "M3", "ok", 1, 7.65}) +
           recordLine({"07:00:00.000", "st-B", "WO-2", "B1", "M1", "ok", 1, 7.6}) +
           recordLine({"07:00:30.000", "st-B", "WO-2", "B1", "M6", "silent", 1, 6.0}) +
           recordLine({"07:05:00.000", "st-B", "WO-2", "B1", "M6", "wrong-version", 0, 0.1}) +
           recordLine({"07:09:00.000", "st-B", "WO-2", "B2", "M7", "silent", 1, 6.0}) +
           recordLine({"07:10:00.000", "st-B", "WO-2", "B2", "M7", "ok", 1, 7.9}) +
           recordLine({"07:11:00.000", "st-B", "WO-2", "B2", "M8", "ok", 2, 8.1}) +
           recordLine({"07:12:00.000", "st-B", "WO-2", "B2", "M9", "quota-reached", 0, 0.05}) +
           recordLine({"07:13:00.000", "st-B", "WO-2", none, "M10", "ignored", 0, 0}) +
           recordLine({"08:00:00.000", "st-B", "WO-1", "B2", "M2", "end-not-confirmed", 1, 7.9});
}

}  // namespace kplxtest
