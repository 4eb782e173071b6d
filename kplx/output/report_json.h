// The JSON documents of --json: one for a load, one for a listing.
#pragma once

#include "kplx/common/meter_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kplx {

struct LoadSummary {
    std::string file;               // as given; shown as the records show it
    bool fileRead = false;          // databaseBytes and blocks are known
    uint32_t databaseBytes = 0;
    uint64_t blocks = 0;
    std::string databaseSha256;     // of the database's bytes, as a load log gives it
    bool dryRun = false;
    int exitCode = 0;
    std::string error;              // why nothing was loaded ("" when meters were tried)
    std::vector<Record> meters;     // each meter's record, as the log has it
    Json summary;                 // summaryJson (output/summary.h); null before any meter
    // The meters whose --log records could not be written ("recordsMissing": their serial and
    // location, each null where unknown; the key only when there are some).
    std::vector<MeterIdentity> recordsMissing;
    // With --db: the records not yet in the database at the end ("databaseWaiting"; they are in
    // the log). -1 without --db: no key.
    int64_t databaseWaiting = -1;
    // With --db: the records the database refused for good ("databaseRefused", ids; they stay in
    // the log and are named again by every run until stored or skipped).
    std::vector<std::string> databaseRefused;
};

// Device strings here are in the shown form (shownText).
struct ListedDevice {
    int index = 0;
    std::string location;           // "" where the system does not tell
    std::string serial;             // "" where the device has none or could not be asked
    std::string description;
    bool checked = false;           // whether `meter` is known
    bool meter = false;
    bool hasVersion = false;
    std::string version;
    std::string problem;            // why a candidate could not be checked
};

std::string loadJson(const LoadSummary &summary);
// What --json prints for a command line kplx cannot take: {"error": ..., "exitCode": 1}.
std::string usageErrorJson(const std::string &error, int exitCode);
std::string listJson(const std::vector<ListedDevice> &devices);

}  // namespace kplx
