// The --json document, its records kept as the meters end.
#include "kplx/output/json_document.h"

#include "kplx/output/console.h"

namespace kplx {

JsonDocument::JsonDocument(const std::string &file, bool dryRun)
{
    // File and dryRun are set up front, so a run that ends early still reports them.
    summary_.file = file;
    summary_.dryRun = dryRun;
}

void JsonDocument::fileRead(const FileFacts &file)
{
    // This marks that the database facts below are filled in.
    summary_.fileRead = true;
    summary_.databaseBytes = file.databaseBytes;
    summary_.blocks = file.blocks;
    summary_.databaseSha256 = file.databaseSha256;
}

// A refused run writes only the error document, at once. The summary is never written for it.
void JsonDocument::refused(int exitCode, const std::string &error) { console::say(usageErrorJson(error, exitCode)); }

// Records pile up in the order the meters are kept.
void JsonDocument::kept(const MeterReport &, const Record &record) { summary_.meters.push_back(record); }

void JsonDocument::ended(const RunEnd &end)
{
    summary_.exitCode = end.exitCode;
    summary_.error = end.error;
    summary_.summary = end.summary;
    summary_.recordsMissing = end.recordsMissing;
    summary_.databaseWaiting = end.databaseWaiting;
    summary_.databaseRefused = end.databaseRefused;
    // The whole document is written once, at the run's end, with everything gathered.
    console::say(loadJson(summary_));
}

}  // namespace kplx
