// kplx service install|remove|run NAME (Windows builds only): the station of a station file as a
// Windows service, the counterpart of the systemd unit kplx-station@.service on Linux.
#include "core/replies.h"
#include "core/steps.h"
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/common/exit_codes.h"
#include "kplx/job/station_file.h"
#include "kplx/output/console.h"
#include "kplx/platform/wide_path.h"
#include "kplx/platform/windows_service.h"

#include <cctype>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kplx {

namespace {

struct ServiceCommand {
    CLI::App *install = nullptr, *remove = nullptr, *run = nullptr;
    std::string name, config;
};

std::string serviceName(const std::string &name) { return "kplx-station-" + name; }

// A name that goes into the service's key and its command line as it is.
bool goodName(const std::string &name)
{
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// A frame in flight ends within its reply wait; the rest is putting the bridges back.
constexpr unsigned kStopWaitMs = core::ReplyWait::kMaxEmptyReads * core::kTransferReadTimeoutMs + 5000;

// Checks the name, resolves the station file to its full path and reads it before anything is
// registered, so a station file that reads badly never becomes a service.
int installStation(const ServiceCommand &c)
{
    // The name is checked before anything else, because it goes unquoted into the service's
    // command line built below.
    if (!goodName(c.name))
        return commandFailure(kExitUsage, "service name " + c.name + ": letters, digits, '-', '_' and '.' only");
    // The manager starts the service in its own folder (System32): the file's full path.
    std::error_code ignored;
    // The error_code overload of std::filesystem::absolute does not throw. u8path and u8string
    // keep the path in UTF-8 both ways.
    const std::string config = std::filesystem::absolute(std::filesystem::u8path(c.config), ignored).u8string();
    // The file is read through the same full path that the service will later be given.
    const job::StationRead read = job::readStationFile(config);
    if (!read.ok()) {
        // Every error the read found is shown, not just the first one.
        for (const std::string &e : read.errors)
            console::complain(e);
        return commandFailure(kExitFile, "service " + serviceName(c.name) + " not installed");
    }
    platform::ServiceSetup setup;
    setup.name = serviceName(c.name);
    setup.displayName = "kplx station " + c.name;
    // The file named here is the log path plus ".service.txt". runService sends its output to that
    // same file when it can read the station file.
    setup.description = "Loads each meter plugged in, as kplx station run \"" + config +
                        "\" does; its messages are in " + read.station.logPath + ".service.txt";
    // The program path and the config path are quoted because either may hold spaces. The name
    // needs no quotes, since goodName allows no spaces or quotes. For NAME line-3 the line ends
    // with: service run line-3 --config "FULL PATH".
    setup.commandLine = "\"" + platform::programPath() + "\" service run " + c.name + " --config \"" + config + "\"";
    // A non-empty string from installService is its error, and it leads to kExitFile.
    if (const std::string error = platform::installService(setup); !error.empty())
        return commandFailure(kExitFile, error);
    console::say("service " + setup.name + " installed: " + setup.commandLine);
    return kExitOk;
}

// Needs no station file and does not check the name: the service key is rebuilt from NAME alone
// with serviceName.
int removeStation(const ServiceCommand &c)
{
    if (const std::string error = platform::removeService(serviceName(c.name)); !error.empty())
        return commandFailure(kExitFile, error);
    console::say("service " + serviceName(c.name) + " removed");
    return kExitOk;
}

// A service has no console: what the station says goes to a file beside its log, unbuffered,
// so that the file tells as much as the screen would if the service ends abruptly. Where the
// C runtime marked stdout and stderr as having no handle at start (Wine's msvcrt), freopen
// refuses them: the file then becomes descriptors 1 and 2 and the streams are pointed at them.
void sendOutputTo(const std::string &path)
{
    // The path is widened so that the wide CRT calls below can open non-ASCII paths.
    const std::wstring wide = platform::widePath(path);
    // Both streams are reopened in append mode, so each run adds to the file. If either reopen
    // fails, both descriptors are rebound below, even when the stdout reopen had already worked.
    if (_wfreopen(wide.c_str(), L"a", stdout) == nullptr || _wfreopen(wide.c_str(), L"a", stderr) == nullptr) {
        const int fd = _wopen(wide.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT, _S_IREAD | _S_IWRITE);
        // When even the descriptor cannot be opened, output stays where it was and the station
        // still runs.
        if (fd < 0)
            return;
        // Descriptors 1 and 2 become copies of the file. Closing fd afterwards leaves those two
        // copies open.
        _dup2(fd, 1);
        _dup2(fd, 2);
        _close(fd);
        // The FILE structures are pointed at descriptors 1 and 2, so that writes through stdout
        // and stderr reach the file.
        stdout->_file = 1;
        stderr->_file = 2;
    }
    // Buffering is turned off on both paths, whether or not the fallback ran.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// Hands the station's run to runAsService as a callback. The callback reads the station file once,
// only to learn where its output should go, and runStationFile then reads the file again to run
// it.
int runService(const ServiceCommand &c)
{
    const std::string name = serviceName(c.name);
    const std::function<int()> body = [&] {
        const job::StationRead read = job::readStationFile(c.config);
        // If the station file cannot be read, output goes beside the station file itself
        // (line-3.toml gives line-3.toml.service.txt). The errors runStationFile reports next
        // still land in a file there.
        sendOutputTo((read.ok() ? read.station.logPath : c.config) + ".service.txt");
        console::say("service " + name + ": started, station file " + c.config);
        const int code = runStationFile(c.config);
        console::say("service " + name + ": stopped, exit code " + std::to_string(code));
        return code;
    };
    int code = kExitOk;
    std::string error;
    // When runAsService returns false, the command fails with kExitUsage, the error, and a pointer
    // to kplx station run.
    if (!platform::runAsService(name, kStopWaitMs, body, code, error))
        return commandFailure(kExitUsage, error + "; kplx service run is for the service control manager "
                                                  "(kplx station run FILE runs the station here)");
    // The code here is the one runAsService stored from the callback.
    return code;
}

void setServiceHelps(CLI::App &service, ServiceCommand &c)
{
    const std::vector<HelpExample> examples = {
        {"kplx service install line-3 --config C:\\kplx\\line-3.toml",
         "service kplx-station-line-3, started with Windows; then: sc start kplx-station-line-3"},
        {"kplx service remove line-3", "stop service kplx-station-line-3 if it runs, and delete it"},
    };
    const std::vector<HelpExitCode> codes = {
        {0, "success"},
        {1, "usage"},
        {2, "the station file cannot be read or is not good, or the service control manager refused (run as an "
            "administrator)"}};
    HelpPage install;
    install.notes = "The service runs as LocalSystem, which may open the meters, restarts on failure, and runs kplx "
                    "station run FILE; what it says goes to the station's log + .service.txt.";
    // examples[0] is the install example, reused alongside one with a relative path.
    install.examples = {examples[0], {"kplx service install bench --config bench.toml", "the file's full path is kept"}};
    install.exitCodes = codes;
    setHelp(*c.install, install);
    HelpPage remove;
    remove.examples = {examples[1], {"kplx service remove bench", "service kplx-station-bench"}};
    remove.exitCodes = codes;
    setHelp(*c.remove, remove);
    HelpPage run;
    run.notes = "What the service control manager starts: kplx station run FILE as a service, stopped cleanly by "
                "sc stop; the exit code is the service's own exit code.";
    run.examples = {{"sc start kplx-station-line-3", "the manager runs kplx service run line-3 --config FILE"},
                    {"sc query kplx-station-line-3", "its state, and its exit code once stopped"}};
    run.exitCodes = loadExitCodes({0, 1, 2, 4, 8, 9, 130});
    setHelp(*c.run, run);
    HelpPage page;
    page.about = "A station file's station as a Windows service: kplx-station-NAME, started with Windows.";
    page.examples = examples;
    page.exitCodes = codes;
    setHelp(service, page);
}

}  // namespace

// c is shared because the options write into its strings and the returned callback keeps a copy of
// the pointer, so it lives on after this function returns.
Command defineService(CLI::App &app)
{
    auto c = std::make_shared<ServiceCommand>();
    CLI::App *service = app.add_subcommand("service", "Install, remove or run a station file's station as a Windows service");
    // Exactly one of install, remove or run has to be given.
    service->require_subcommand(1);
    c->install = service->add_subcommand("install", "Register service kplx-station-NAME that runs a station file");
    c->remove = service->add_subcommand("remove", "Stop and delete service kplx-station-NAME");
    c->run = service->add_subcommand("run", "Run as service kplx-station-NAME (the service control manager starts it)");
    // All three subcommands bind NAME to the same c->name. Only one of them is parsed in a run, so
    // they never compete.
    for (CLI::App *sub : {c->install, c->remove, c->run})
        sub->add_option("NAME", c->name, "the station's name: kplx-station-NAME")->required()->type_name("NAME");
    for (CLI::App *sub : {c->install, c->run})
        sub->add_option("--config", c->config, "the station file (NAME.toml)")->required()->type_name("FILE");
    setServiceHelps(*service, *c);
    return {service, [c] {
                if (c->install->parsed())
                    return installStation(*c);
                // When neither install nor remove was parsed, run must have been, because
                // require_subcommand(1) allows no other case.
                return c->remove->parsed() ? removeStation(*c) : runService(*c);
            }};
}

}  // namespace kplx
