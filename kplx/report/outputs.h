// A report written four ways, each from the same Report value: a table for the terminal (at
// most 100 columns), JSON, CSV for a spreadsheet, and one self-contained HTML page with a
// chart. Pure: the command writes the text where it goes.
#pragma once

#include "kplx/report/accumulator.h"

#include <string>
#include <vector>

namespace kplx::report {

// Where the records came from: a log (its lines, and those that are not records), or the
// database (its connection as shown, without passwords), which the JSON names in place of `logs`.
struct SourceSummary {
    std::string name;
    uint64_t lines = 0, unreadable = 0;
    bool database = false;
};

std::string tableText(const Report &report, size_t width = 100);
std::string jsonText(const Report &report, const std::vector<SourceSummary> &sources);
std::string csvText(const Report &report);
std::string htmlPage(const Report &report, const std::vector<SourceSummary> &sources);

// Shared wording.
std::string percentText(double fraction);       // "97.1%"; "-" when negative (no meters)
std::string secondsText(double seconds);        // "7.716"; "-" when negative (no ok load)
std::string countsText(const std::map<std::string, uint64_t> &counts);   // "nak 12, silent 4"
std::string notCountedText(const Skipped &skipped);   // "" when nothing was left out
std::string groupName(const Report &report, const Figures &group);       // "(no job)" for a null key
std::string spanText(const Report &report);     // "2026-12-13 06:01 to 2026-12-14 17:40 UTC"

}  // namespace kplx::report
