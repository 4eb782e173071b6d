// What kplx prints, byte for byte against tests/kplx/golden/: every help text, the version, the
// completion script, and runs through the simulated meters (a load, its JSON, a dry run and its
// log line, the station, pack and info, usage and selection errors). A change of wording or
// layout must be made on purpose: rewrite the files with KPLX_GOLDEN_UPDATE=1 and review the diff.
// Only what a run measures is masked: its seconds, and the log's time.
#include "load_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <regex>

using namespace kplxtest;

namespace {

constexpr char kMeter[] = "device meter\nserial KP000001\n";
constexpr char kMeterAndCable[] = "device meter\nserial KP000001\ndevice cable\n";
constexpr char kTwins[] = "device meter\nserial KP000001\ndevice meter\nserial KP000001\n";   // cloned bridges

struct GoldenCase {
    const char *name;                // golden/<name>.out and golden/<name>.err
    std::string config;              // the simulated devices
    std::vector<std::string> args;   // run in the test's folder, which holds packed.exe
    int code;
    bool plainProgress = true;       // false: the station's 10 % lines, which depend on when it looks, are dropped
};

std::string hostName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The seconds a run took, the time it logged, each record's random id, and the host's name
// (the station's, where --station gives none); nothing else.
std::string masked(std::string text, bool plainProgress)
{
    text = std::regex_replace(text, std::regex(R"(, [0-9]+\.[0-9] s\b)"), ", #.# s");
    text = std::regex_replace(text, std::regex(R"(("seconds": ?)[0-9.e+-]+)"), "$1#");
    text = std::regex_replace(text, std::regex(R"x(("time": ?)"[^"]*")x"), "$1\"#\"");
    text = std::regex_replace(text, std::regex(R"x(("id": ?)"[0-9a-f]{32}")x"), "$1\"#\"");
    const std::string host = "\"" + hostName() + "\"";
    for (size_t at = text.find("\"station\":"); at != std::string::npos; at = text.find("\"station\":", at + 1)) {
        const size_t value = text.find('"', at + 10);
        if (text.compare(value, host.size(), host) == 0)
            text.replace(value, host.size(), "\"#host\"");
    }
    if (!plainProgress)
        text = std::regex_replace(text, std::regex(R"(\S+ at \S+: +[0-9]+% \([0-9]+ of [0-9]+ blocks\)\n)"), "");
    return text;
}

class Golden : public Load {
protected:
    void SetUp() override
    {
        Load::SetUp();
        // Relative names keep the test's folder out of what is compared.
        inChild = [d = dir] {
            if (chdir(d.c_str()) != 0)
                _exit(126);
        };
        Bytes utility = pattern(1024, 7);   // "MZ", e_lfanew at 0x3C, "PE\0\0" where it points
        utility[0] = 'M';
        utility[1] = 'Z';
        utility[0x3C] = 0x80;
        utility[0x3D] = utility[0x3E] = utility[0x3F] = 0;
        const unsigned char pe[] = {'P', 'E', 0, 0};
        std::copy(pe, pe + 4, utility.begin() + 0x80);
        writeFile(dir / "utility.exe", utility);
    }

    // Compares, or with KPLX_GOLDEN_UPDATE=1 writes, one stream's golden file.
    void against(const fs::path &golden, const std::string &actual)
    {
        if (std::getenv("KPLX_GOLDEN_UPDATE") != nullptr) {
            writeText(golden, actual);
            return;
        }
        ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (KPLX_GOLDEN_UPDATE=1 writes it)";
        EXPECT_EQ(readText(golden), actual) << "differs from " << golden;
    }

    void check(const GoldenCase &c)
    {
        SCOPED_TRACE(c.name);
        config(c.config);
        Ran r = kplx(c.args);
        EXPECT_EQ(c.code, r.code) << r.err;
        const fs::path golden = fs::path(KPLX_GOLDEN_DIR) / c.name;
        against(golden.string() + ".out", masked(r.out, c.plainProgress));
        against(golden.string() + ".err", masked(r.err, c.plainProgress));
    }
};

TEST_F(Golden, HelpVersionAndCompletionAreAsRecorded)
{
    const std::vector<GoldenCase> cases = {
        {"help", kMeter, {"--help"}, 0},
        {"version", kMeter, {"--version"}, 0},
        {"load-help", kMeter, {"load", "--help"}, 0},
        {"list-help", kMeter, {"list", "--help"}, 0},
        {"info-help", kMeter, {"info", "--help"}, 0},
        {"pack-help", kMeter, {"pack", "--help"}, 0},
        {"job-help", kMeter, {"job", "--help"}, 0},
        {"report-help", kMeter, {"report", "--help"}, 0},
        {"board-help", kMeter, {"board", "--help"}, 0},
        {"log-help", kMeter, {"log", "--help"}, 0},
        {"log-push-help", kMeter, {"log", "push", "--help"}, 0},
        {"job-init-help", kMeter, {"job", "init", "--help"}, 0},
        {"job-check-help", kMeter, {"job", "check", "--help"}, 0},
        {"station-help", kMeter, {"station", "--help"}, 0},
        {"station-check-help", kMeter, {"station", "check", "--help"}, 0},
        {"station-run-help", kMeter, {"station", "run", "--help"}, 0},
        {"doctor-help", kMeter, {"doctor", "--help"}, 0},
        {"completion-help", kMeter, {"completion", "--help"}, 0},
        {"completion-bash", kMeter, {"completion", "bash"}, 0},
    };
    for (const GoldenCase &c : cases)
        check(c);
}

TEST_F(Golden, UsageErrorsAreAsRecorded)
{
    const std::vector<GoldenCase> cases = {
        {"no-command", kMeter, {}, 1},
        {"unknown-option", kMeter, {"load", "--bogus", "packed.exe"}, 1},
        {"no-file", kMeter, {"load"}, 1},
        {"json-and-quiet", kMeter, {"load", "--json", "--quiet", "packed.exe"}, 1},
        {"completion-other-shell", kMeter, {"completion", "zsh"}, 1},
        {"unknown-command", kMeter, {"lst"}, 1},
        {"wait-zero", kMeter, {"load", "--wait", "0", "packed.exe"}, 1},
        {"usage-error-json-lines", kMeter, {"load", "--json-lines", "--count", "2", "packed.exe"}, 1},
    };
    for (const GoldenCase &c : cases)
        check(c);
}

TEST_F(Golden, LoadsAreAsRecorded)
{
    const std::vector<GoldenCase> cases = {
        {"load", kMeter, {"load", "packed.exe"}, 0},
        {"load-json", kMeter, {"load", "--json", "packed.exe"}, 0},
        {"load-all-with-cable", kMeterAndCable, {"load", "--all", "packed.exe"}, 0},
        {"load-dry-run-log", kMeterAndCable, {"load", "--all", "--dry-run", "--log", "run.jsonl", "--station", "line-3", "packed.exe"}, 0},
        {"load-nak", kMeter + std::string("nak-at 42\n"), {"load", "packed.exe"}, 5},
        {"load-nak-retried-json", kMeter + std::string("nak-at 42\n"), {"load", "--retries", "1", "--json", "packed.exe"}, 0},
        {"load-absent-file-json", kMeter, {"load", "--json", "absent.exe"}, 2},
        {"load-serial-absent", kMeter, {"load", "-s", "KP999999", "packed.exe"}, 3},
        {"load-several-unchosen", "device meter\ndevice meter\n", {"load", "packed.exe"}, 1},
        {"load-expect-more", kMeterAndCable, {"load", "--all", "--expect", "2", "packed.exe"}, 3},
        {"load-wait-missing", kMeter, {"load", "-s", "KP000009", "--wait", "0.2", "packed.exe"}, 3},
        {"station", kMeterAndCable, {"load", "--watch", "--count", "1", "packed.exe"}, 0, false},
        {"station-json", kMeterAndCable, {"load", "--watch", "--count", "1", "--json", "packed.exe"}, 0},
        {"load-raw-windows-program", kMeter, {"load", "--raw", "utility.exe"}, 2},
        {"load-shared-serial", kTwins, {"load", "-s", "KP000001", "packed.exe"}, 4},
    };
    for (const GoldenCase &c : cases)
        check(c);
    // The dry run's log line, its time masked.
    against(fs::path(KPLX_GOLDEN_DIR) / "load-dry-run-log.jsonl", masked(readText(dir / "run.jsonl"), true));
}

TEST_F(Golden, ListPackAndInfoAreAsRecorded)
{
    const std::vector<GoldenCase> cases = {
        {"list", kMeterAndCable, {"list"}, 0},
        {"list-json", kMeterAndCable, {"list", "--json"}, 0},
        {"info", kMeter, {"info", "packed.exe"}, 0},
        {"pack", kMeter, {"pack", "utility.exe", "sample.db", "-o", "out.exe"}, 0},
        {"pack-swapped", kMeter, {"pack", "sample.db", "utility.exe", "-o", "out2.exe"}, 2},
        {"info-packed", kMeter, {"info", "out.exe"}, 0},
        {"info-raw", kMeter, {"info", "--raw", "sample.db"}, 0},
        {"list-shared-serial", kTwins, {"list"}, 0},
    };
    for (const GoldenCase &c : cases)
        check(c);
}

}  // namespace
