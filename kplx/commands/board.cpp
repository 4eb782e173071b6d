// kplx board --db CONNECTION [--listen ADDRESS:PORT] [--token-file FILE] [--refresh SECONDS]
//            [--silent MINUTES]: the plant's page in a browser, from the plant's database, until
// Ctrl-C or SIGTERM (docs/board.md).
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/commands/option_checks.h"

#include "kplx/board/board_pages.h"
#include "kplx/board/plant_reader.h"
#include "kplx/board/refresh_loop.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/record/connection_text.h"
#include "kplx/web/http_server.h"
#include "kplx/common/listen_address.h"
#include "kplx/web/token_file.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kplx {

namespace {

struct BoardOptions {
    std::string db, listen = "127.0.0.1:8340", tokenFile;
    unsigned refreshSeconds = 5, silentMinutes = 10;
};

std::string whereToOpen(const std::string &address, const std::string &tokenFile)
{
    const std::string url = "http://" + address + "/";
    if (tokenFile.empty())
        return url;
    return url + " (readers show the token in " + tokenFile + ": open " + url + "?token=TOKEN once, or send "
           "Authorization: Bearer TOKEN)";
}

int runBoard(const BoardOptions &o)
{
    const char *env = std::getenv("KPLX_DB");
    // A non-empty --db wins; otherwise KPLX_DB is used, and an unset variable leaves the
    // connection empty.
    const std::string connection = !o.db.empty() ? o.db : env != nullptr ? env : "";
    if (connection.empty())
        return commandFailure(kExitUsage, "no database to show: give --db CONNECTION (or KPLX_DB)");
    // The listen text and token file are checked together first, so a bad address fails with a
    // usage exit before parseListen and the token file are used.
    if (const std::string problem = listenProblem(o.listen, o.tokenFile); !problem.empty())
        return commandFailure(kExitUsage, problem);
    ListenSettings where;
    std::string error;
    parseListen(o.listen, where, error);
    where.tokenFile = o.tokenFile;
    web::Access access;
    if (!web::readAccess(where, access, error))
        return commandFailure(kExitFile, error);

    board::BoardStatus status;
    status.database = record::shownConnection(connection);
    status.refreshSeconds = o.refreshSeconds;
    status.silentMinutes = o.silentMinutes;
    // The board gets its own copy of the status; the password-hidden connection is what the pages
    // show.
    board::Board board(status, board::systemClockMs);
    web::HttpServer server;
    // Pages are registered before start, as Board::serve requires.
    board.serve(server);
    if (!server.start(where, access, error))
        return commandFailure(kExitFile, error);
    // Prints the address the server reports it listens on, not the --listen text.
    console::say("kplx board: " + whereToOpen(server.address(), o.tokenFile));
    std::fflush(stdout);   // the one line a service's log or a script waits for

    board::PlantReader reader(connection);
    // Blocks on this thread until Ctrl-C or SIGTERM, while the server answers pages from the last
    // read. Only then is the server stopped and 0 returned.
    board::refreshUntilStopped(reader, board, o.refreshSeconds);
    server.stop();
    return kExitOk;
}

HelpPage boardHelp()
{
    HelpPage page;
    page.about = "Serves a page of the whole plant from its database (table kplx_loads, which every station "
                 "writes): each station with its slots and their last loads, today's loads per hour, first-pass "
                 "and final yield per job, failures by result, and the stations silent too long. The page "
                 "refreshes itself; /api/board gives the same figures as JSON, /metrics in Prometheus' format.";
    page.notes = "Today is since the local midnight; the figures are kplx report's. A database that does not "
                 "answer is not fatal: the page says so and keeps the last figures with their time. Only "
                 "this machine may read the page unless --token-file is given.";
    page.examples = {
        {"kplx board --db DSN=plant", "the plant's page at http://127.0.0.1:8340/"},
        {"kplx board --db DSN=plant --listen 0.0.0.0:8340 --token-file board.token",
         "the page on the plant's network, for readers who show the token in board.token"},
    };
    page.exitCodes = {{0, "stopped by Ctrl-C or SIGTERM"},
                      {1, "usage; also no database, or a network address without --token-file"},
                      {2, "the token file cannot be used, or the address cannot be listened on"}};
    return page;
}

}  // namespace

Command defineBoard(CLI::App &app)
{
    // Shared so the options outlive this function: CLI11 writes into them at parse time, and the
    // returned lambda reads them when the command runs.
    auto o = std::make_shared<BoardOptions>();
    CLI::App *cmd = app.add_subcommand("board", "Serve a live page of the plant from its database");
    cmd->add_option("--db", o->db,
                    "the plant's database (table kplx_loads): an ODBC connection string or DSN=NAME; also KPLX_DB; a "
                    "password is never shown (default: none)")
        ->type_name("CONNECTION");
    cmd->add_option("--listen", o->listen, "where the page listens: ADDRESS:PORT, [IPv6]:PORT or PORT (default: "
                                           "127.0.0.1:8340)")
        ->type_name("ADDRESS:PORT");
    cmd->add_option("--token-file", o->tokenFile,
                    "a file holding the token readers must show, needed to listen beyond this machine (default: none)")
        ->type_name("FILE");
    // The lower bound of 1 keeps the refresh loop from reading the database back to back.
    cmd->add_option("--refresh", o->refreshSeconds, "read the database and refresh the page this often (default: 5)")
        ->check(wholeNumber(1, 3600))
        ->type_name("SECONDS");
    // 10080 minutes is one week.
    cmd->add_option("--silent", o->silentMinutes, "a station without a record this long is silent (default: 10)")
        ->check(wholeNumber(1, 10080))
        ->type_name("MINUTES");
    setHelp(*cmd, boardHelp());
    return {cmd, [o] { return runBoard(*o); }};
}

}  // namespace kplx
