// kplx board run as a program: what it refuses to start with (exit 2), its token, a browser
// drawing the page from the table (a serial made of HTML stays text), and a database that goes
// away and comes back while the page stays up. Waits are for what the board says, polled.
#include "kplx/record/plant_db.h"

#include "postgres_server.h"

#include <signal.h>
#include <sys/stat.h>

using namespace recordtest;
using namespace kplx::record;

namespace {

const char kToken[] = "board-token-0123456789abcdef";
const char kHtmlSerial[] = "<img src=x onerror=alert(1)>";

// kplx board in the background, its stdout and stderr in files.
class BoardProcess {
public:
    ~BoardProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts it and waits for the line saying where it listens; false if it ended first.
    bool start(const std::vector<std::string> &args, const fs::path &dir)
    {
        out_ = dir / "board.out";
        err_ = dir / "board.err";
        pid_ = fork();
        if (pid_ == 0) {
            freopen(out_.c_str(), "w", stdout);
            freopen(err_.c_str(), "w", stderr);
            std::vector<char *> argv{const_cast<char *>(KPLX_PATH), const_cast<char *>("board")};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(KPLX_PATH, argv.data());
            _exit(127);
        }
        const std::string said = "kplx board: http://";
        const bool up = eventually([&] { return readText(out_).find(said) != std::string::npos || ended(); });
        const std::string out = readText(out_);
        if (!up || out.find(said) == std::string::npos)
            return false;
        address = out.substr(said.size(), out.find('/', said.size()) - said.size());
        return true;
    }

    // SIGTERM, as a service manager stops it; the exit code.
    int stop()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string err() const { return readText(err_); }
    std::string address;

private:
    bool ended()
    {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = 0;
        return true;
    }

    pid_t pid_ = 0;
    fs::path out_, err_;
};

struct Http {
    int status = 0;
    std::string headers, body;
};

Http httpGet(const fs::path &dir, const std::string &url, const std::string &header = "")
{
    const fs::path headers = dir / "http.headers", body = dir / "http.body";
    Ran r = shell("curl -s -D " + quoted(headers.string()) + " -o " + quoted(body.string()) + " -w '%{http_code}' " +
                  (header.empty() ? "" : "-H " + quoted(header) + " ") + quoted(url));
    Http h;
    h.status = r.out.empty() ? 0 : std::atoi(r.out.c_str());
    h.headers = readText(headers);
    h.body = readText(body);
    return h;
}

// A record made now: the stations, their slots and last loads do not depend on the day, the
// day's figures do (a run at midnight would see none).
json madeNow(unsigned n, const std::string &station, const std::string &serial)
{
    json r = record(n, 77);
    char now[40];
    const time_t t = time(nullptr);
    strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S.000Z", gmtime(&t));
    r["time"] = now;
    r["station"] = station;
    r["serial"] = serial;
    return r;
}

class BoardCommand : public TempDir {
protected:
    void fill(const std::string &connection)
    {
        PlantDb db;
        kplx::odbc::Status s = db.open(connection);
        ASSERT_TRUE(s.ok) << s.text();
        unsigned n = 0;
        for (const json &r : {madeNow(++n, "line-1", "M-1"), madeNow(++n, "line-1", "M-2"), madeNow(++n, "line-2", kHtmlSerial)}) {
            RecordRow row;
            std::string why;
            ASSERT_TRUE(rowFromRecord(r.dump(), row, why)) << why;
            ASSERT_EQ(Stored::inserted, db.store(row).how);
        }
    }

    std::string tokenFile()
    {
        const fs::path file = dir / "board.token";
        append(file, std::string(kToken) + "\n");
        chmod(file.c_str(), 0600);
        return file.string();
    }

    // /api/board once it holds what `ready` looks for.
    json boardWhen(const BoardProcess &b, const std::function<bool(const json &)> &ready)
    {
        json last;
        eventually([&] {
            const Http h = httpGet(dir, "http://" + b.address + "/api/board");
            last = h.status == 200 ? json::parse(h.body, nullptr, false) : json();
            return last.is_object() && ready(last);
        });
        return last;
    }
};

TEST_F(BoardCommand, RefusesToStartWithoutWhatItNeedsAsTheOtherCommandsDo)
{
    const auto run = [&](const std::string &args) {
        return shell(quoted(KPLX_PATH) + " board " + args + " 2>&1 </dev/null");
    };
    Ran r = run("--db " + quoted(sqlite()) + " --listen 0.0.0.0:0");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.out.find("is open to the network: give --token-file FILE")) << r.out;
    r = run("--db " + quoted(sqlite()) + " --listen 127.0.0.1");
    EXPECT_EQ(1, r.code) << r.out;
    r = run("--db " + quoted(sqlite()) + " --refresh 0");
    EXPECT_EQ(1, r.code) << "a command line kplx board cannot take: " << r.out;
    r = run("--db " + quoted(sqlite()) + " --nonsense");
    EXPECT_EQ(1, r.code) << r.out;
    append(dir / "short.token", "short\n");
    chmod((dir / "short.token").c_str(), 0600);
    r = run("--db " + quoted(sqlite()) + " --listen 0.0.0.0:0 --token-file " + quoted((dir / "short.token").string()));
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.out.find("at least 16 characters")) << r.out;
    r = shell("env -u KPLX_DB " + quoted(KPLX_PATH) + " board 2>&1");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.out.find("--db CONNECTION (or KPLX_DB)")) << r.out;
    // A port another holds.
    BoardProcess first;
    ASSERT_TRUE(first.start({"--db", sqlite(), "--listen", "127.0.0.1:0"}, dir)) << first.err();
    r = run("--db " + quoted(sqlite()) + " --listen " + first.address);
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.out.find("cannot listen on " + first.address)) << r.out;
    EXPECT_EQ(0, first.stop());
}

TEST_F(BoardCommand, WithATokenOnlyItsReadersGetThePage)
{
    fill(sqlite());
    BoardProcess b;
    ASSERT_TRUE(b.start({"--db", sqlite(), "--listen", "127.0.0.1:0", "--token-file", tokenFile()}, dir)) << b.err();
    const std::string base = "http://" + b.address;
    EXPECT_EQ(401, httpGet(dir, base + "/api/board").status);
    EXPECT_EQ(401, httpGet(dir, base + "/", "Authorization: Bearer not-the-token-at-all-0000").status);
    EXPECT_EQ(401, httpGet(dir, base + "/metrics").status);
    const Http api = httpGet(dir, base + "/api/board", std::string("Authorization: Bearer ") + kToken);
    EXPECT_EQ(200, api.status);
    EXPECT_TRUE(json::parse(api.body, nullptr, false).contains("stations")) << api.body;
    // A browser's first visit: the token leaves the address for a cookie.
    const Http first = httpGet(dir, base + "/?token=" + kToken);
    EXPECT_EQ(303, first.status);
    EXPECT_NE(std::string::npos, first.headers.find("kplx_token=")) << first.headers;
    EXPECT_EQ(200, httpGet(dir, base + "/metrics", std::string("Cookie: kplx_token=") + kToken).status);
    EXPECT_EQ(0, b.stop()) << b.err();
}

TEST_F(BoardCommand, ABrowserShowsTheTablesTextAsText)
{
    ASSERT_EQ(0, std::system("command -v chromium >/dev/null")) << "chromium is missing: run scripts/setup.sh";
    fill(sqlite());
    BoardProcess b;
    ASSERT_TRUE(b.start({"--db", sqlite(), "--listen", "127.0.0.1:0"}, dir)) << b.err();
    const json ready = boardWhen(b, [](const json &j) { return !j["readAt"].is_null(); });
    ASSERT_EQ(2u, ready["stations"].size()) << ready.dump();
    const fs::path profile = dir / "chromium-profile", dom = dir / "dom.html", log = dir / "chromium.log";
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                "--user-data-dir=" + profile.string() + " --virtual-time-budget=10000 --enable-logging=stderr "
                                "--dump-dom http://" + b.address + "/ >" + dom.string() + " 2>" + log.string();
    ASSERT_EQ(0, std::system(command.c_str())) << readText(log);
    const std::string page = readText(dom);
    EXPECT_NE(std::string::npos, page.find("line-2")) << "the script drew the stations:\n" << page;
    EXPECT_NE(std::string::npos, page.find("&lt;img src=x onerror=alert(1)&gt;")) << page;
    EXPECT_EQ(std::string::npos, page.find("<img")) << "the serial became an element:\n" << page;
    EXPECT_EQ(std::string::npos, readText(log).find("Content Security Policy")) << readText(log);
    EXPECT_EQ(0, b.stop()) << b.err();
}

class BoardPostgres : public WithPostgres<BoardCommand> {};

TEST_F(BoardPostgres, ADatabaseThatGoesAwayLeavesThePageAndItsLastFigures)
{
    if (!serverUp())
        return;
    const std::string database = databaseFor("board_");
    ASSERT_TRUE(server_->createDatabase(database));
    const std::string connection = server_->connection(database);
    fill(connection);
    BoardProcess b;
    ASSERT_TRUE(b.start({"--db", connection, "--listen", "127.0.0.1:0", "--refresh", "1"}, dir)) << b.err();
    const json good = boardWhen(b, [](const json &j) { return !j["readAt"].is_null(); });
    ASSERT_EQ(2u, good["stations"].size()) << good.dump();

    ASSERT_TRUE(server_->crash());
    const json down = boardWhen(b, [](const json &j) { return !j["problem"].is_null(); });
    EXPECT_EQ(good["readAt"], down["readAt"]) << "the last good figures stay with their time";
    EXPECT_EQ(good["total"], down["total"]);
    EXPECT_EQ(good["stations"], down["stations"]);
    const std::string problem = down["problem"].get<std::string>();
    EXPECT_EQ(0u, problem.find("cannot ")) << problem;
    EXPECT_NE(std::string::npos, problem.find("Pwd=***")) << problem;
    EXPECT_EQ(std::string::npos, down.dump().find("pg-secret")) << down.dump();
    EXPECT_FALSE(down["problemSince"].is_null());
    EXPECT_NE(std::string::npos, httpGet(dir, "http://" + b.address + "/metrics").body.find("kplx_board_database_up 0"));
    EXPECT_EQ(200, httpGet(dir, "http://" + b.address + "/").status) << "the page itself is up";

    ASSERT_TRUE(server_->serverStart());
    const json back = boardWhen(b, [&](const json &j) { return j["problem"].is_null() && j["readAt"] != good["readAt"]; });
    EXPECT_EQ(nullptr, back["problem"]);
    EXPECT_EQ(good["stations"], back["stations"]);
    EXPECT_EQ(0, b.stop()) << b.err();
}

}  // namespace
