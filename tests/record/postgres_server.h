// A PostgreSQL server of the tests' own: a cluster made in a temporary folder with initdb,
// listening on 127.0.0.1 only, on a port nobody holds, stopped and removed at the end. initdb
// refuses to run as root, so as root the cluster belongs to the `postgres` user and every
// server command runs as that user. Skipped (GTEST_SKIP) only when the server's programs are
// not installed (Debian's `postgresql`), and then not under CI (CI=true), where it fails.
#pragma once

#include "record_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace recordtest {

class PostgresServer {
public:
    // The newest server installed, or "" when none is.
    static std::string binaries()
    {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl"))
                found.push_back(e.path() / "bin");
        std::sort(found.begin(), found.end(), [](const fs::path &a, const fs::path &b) {
            return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
        });
        return found.empty() ? "" : found.back().string();
    }

    // Makes and starts the cluster; false, with `problem`, if it cannot.
    bool start(std::string &problem)
    {
        bin_ = binaries();
        if (bin_.empty()) {
            problem = "no PostgreSQL server installed";
            return false;
        }
        char name[] = "/tmp/kplx-pg-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            problem = "no temporary folder";
            return false;
        }
        dir_ = name;
        if (geteuid() == 0) {
            const struct passwd *pg = getpwnam("postgres");
            if (pg == nullptr || chown(dir_.c_str(), pg->pw_uid, pg->pw_gid) != 0) {
                problem = "running as root and no postgres user to own the cluster";
                return false;
            }
            as_ = "runuser -u postgres -- ";
        }
        Ran init = shell(as_ + bin_ + "/initdb -D " + dir_ + "/data -A trust -U kplx -E UTF8 --no-sync 2>&1");
        if (init.code != 0) {
            problem = "initdb failed: " + init.out;
            return false;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            if (serverStart())
                break;
            port_ = 0;
        }
        if (port_ == 0) {
            problem = "the server did not start: " + readText(dir_ + "/server.log");
            return false;
        }
        return true;
    }

    ~PostgresServer()
    {
        if (dir_.empty())
            return;
        if (port_ != 0)
            shell(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A crash: no shutdown checkpoint, every connection cut at once.
    bool crash() { return shell(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1").code == 0; }
    // Starts it again (after crash()), waiting until it takes connections.
    bool serverStart()
    {
        return shell(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o " +
                     quoted("-k " + dir_ + " -p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -c fsync=off") +
                     " start >/dev/null 2>&1")
                   .code == 0;
    }

    // A database of its own for a test.
    bool createDatabase(const std::string &name)
    {
        return psql("postgres", "CREATE DATABASE " + name).code == 0;
    }

    std::string connection(const std::string &database) const
    {
        return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database +
               ";Uid=kplx;Pwd=pg-secret;";
    }

    Ran psql(const std::string &database, const std::string &sql) const
    {
        return shell(bin_ + "/psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(port_) + " -U kplx -d " +
                     database + " -c " + quoted(sql) + " 2>&1");
    }

    // The rows of kplx_loads as JSON objects of column to value, in the order of their time and id.
    std::vector<json> rows(const std::string &database) const
    {
        Ran r = psql(database, "SELECT row_to_json(t) FROM kplx_loads t ORDER BY time, id");
        std::vector<json> out;
        size_t at = 0;
        while (r.code == 0 && at < r.out.size()) {
            size_t end = r.out.find('\n', at);
            out.push_back(json::parse(r.out.substr(at, end - at)));
            at = end == std::string::npos ? r.out.size() : end + 1;
        }
        return out;
    }

    int port() const { return port_; }

private:
    static int freePort()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = 0;
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        if (s >= 0)
            close(s);
        return port;
    }

    std::string bin_;
    std::string dir_;
    std::string as_;
    int port_ = 0;
};

// A test suite's one server, started before its first test and stopped after its last; `Base`
// is the suite's fixture. SetUp skips the test where the server is not installed (fails it
// under CI) and fails it where it would not start; a fixture's own SetUp goes on only when
// serverUp().
template <class Base>
class WithPostgres : public Base {
protected:
    static void SetUpTestSuite()
    {
        server_ = new PostgresServer;
        problem_.clear();
        if (!server_->start(problem_) && PostgresServer::binaries().empty())
            problem_ = "skip: " + problem_;
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        Base::SetUp();
        if (problem_.rfind("skip: ", 0) == 0) {
            // A green CI run must have run these: there a missing server is a failure.
            const char *ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << "PostgreSQL's server is not installed (Debian's postgresql); CI=true: a missing "
                          "prerequisite is a failure";
            GTEST_SKIP() << "PostgreSQL's server is not installed: install Debian's postgresql (bash scripts/setup.sh)";
        }
        ASSERT_EQ("", problem_);
    }
    bool serverUp() const { return problem_.empty() && !::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure(); }

    // `prefix` and the test's name in lower case: a database of the test's own.
    static std::string databaseFor(const std::string &prefix)
    {
        std::string name = prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    static inline PostgresServer *server_ = nullptr;
    static inline std::string problem_;
};

}  // namespace recordtest
