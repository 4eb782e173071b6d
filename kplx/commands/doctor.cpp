// kplx doctor: finds what keeps this machine from loading a meter (permissions, the udev
// rule, programs that take or probe the bridge, the FTDI library) and says how to fix each.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"

#include "kplx/doctor/d2xx_checks.h"
#include "kplx/doctor/program.h"
#include "kplx/doctor/render.h"

#if defined(_WIN32)
#include "kplx/doctor/windows_facts.h"
#else
#include "kplx/doctor/library_versions.h"
#include "kplx/doctor/linux_checks.h"
#include "kplx/doctor/linux_facts.h"
#include "kplx/doctor/shipped_rule.h"
#endif
#if defined(KPLX_WITH_SIM_BACKEND)
#include "kplx/doctor/d2xx_facts.h"
#include "sim/sim.h"
#endif

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <cstring>

namespace kplx {

namespace {

struct DoctorOptions {
    bool json = false;
    bool udevRule = false;   // print the udev rule this kplx ships, and nothing else
};

// What the page says besides the options: what a check prints, and that nothing is changed.
HelpPage doctorHelp()
{
    HelpPage page;
    page.notes = "Each check prints ok, warn or FAIL, what it saw, and for anything but ok the fix: the command to "
                 "run or the file to install. Nothing on the system is changed"
#if defined(_WIN32)
                 ", and only a meter candidate is opened (to ask its driver's version)."
#else
                 ", and no device is opened."
#endif
        ;
    page.examples = {{"kplx doctor", "every check, its fix where it has one, and a verdict"},
#if defined(_WIN32)
                     {"kplx doctor --json", "the same as one JSON document"}};
#else
                     {"kplx doctor --udev-rule | sudo tee /etc/udev/rules.d/60-kplx.rules >/dev/null",
                      "install the udev rule this kplx ships (then: sudo udevadm control --reload)"}};
#endif
    page.exitCodes = {{0, "nothing blocks a load (warnings alone do not)"},
                      {1, "something blocks a load, or the command line is wrong"}};
    return page;
}

#if defined(KPLX_WITH_SIM_BACKEND)
DriverProc simProc(void *, int ordinal, const char *name)
{
    return reinterpret_cast<DriverProc>(sim::lookupProc(ordinal, name));
}

// In a development build, KPLX_BACKEND=sim: the simulated devices through their D2XX entry
// points, as a Windows machine's library would show them.
doctor::D2xxFacts simulatedFacts()
{
    doctor::D2xxFacts f;
    doctor::D2xxLibrary library;
    if (!sim::startFromEnvironment()) {
        f.libraryProblem = "the simulator's configuration: " + sim::configError();
        return f;
    }
    if (!bindDriverFunctions(simProc, nullptr, library.driver)) {
        f.libraryProblem = "the simulator lacks a D2XX entry point";
        return f;
    }
    bindOptionalDriverFunctions(simProc, nullptr, library.optional);
    link::bindDeviceListFunctions(simProc, nullptr, library.list);
    doctor::bindVersionFunctions(simProc, nullptr, library);
    f.library = "the simulator (KPLX_BACKEND=sim)";
    f.comPortsKnown = true;   // it has none
    doctor::gatherD2xxFacts(library, f);
    return f;
}

bool simulated()
{
    const char *backend = std::getenv("KPLX_BACKEND");
    return backend != nullptr && std::strcmp(backend, "sim") == 0;
}
#endif

int runDoctor(const DoctorOptions &options)
{
    const doctor::ProgramFacts program = doctor::programFacts();
    std::vector<doctor::Verdict> verdicts;
    std::string platform;
#if !defined(_WIN32)
    if (options.udevRule) {
        console::write(doctor::kShippedRule);
        return kExitOk;
    }
#endif
#if defined(KPLX_WITH_SIM_BACKEND)
    if (simulated()) {
        doctor::D2xxFacts facts = simulatedFacts();
        facts.program = program;
        verdicts = doctor::d2xxChecks(facts);
        platform = "simulator";
    }
#endif
    if (platform.empty()) {
#if defined(_WIN32)
        doctor::D2xxFacts facts = doctor::gatherWindowsFacts();
        facts.program = program;
        verdicts = doctor::d2xxChecks(facts);
        platform = "windows";
#else
        const doctor::DoctorRoots roots = doctor::DoctorRoots::system();
        if (!roots.testRoot.empty())
            std::fprintf(stderr, "kplx: doctor: reading the system below %s (%s is set: a test's, not this machine's)\n",
                         roots.testRoot.c_str(), doctor::kTestRootVariable);
        doctor::LinuxFacts facts = doctor::gatherLinuxFacts(roots);
        facts.program = program;
        facts.shippedRule = doctor::kShippedRule;
        doctor::gatherLibraryVersions(facts);
        verdicts = doctor::linuxChecks(facts);
        platform = "linux";
#endif
    }
    const std::string out = options.json ? doctor::renderJson(verdicts, program, platform) : doctor::renderText(verdicts);
    console::write(out);
    return doctor::exitCodeOf(verdicts);
}

}  // namespace

Command defineDoctor(CLI::App &app)
{
    auto options = std::make_shared<DoctorOptions>();
    CLI::App *doctor = app.add_subcommand("doctor", "Check this machine for what keeps a meter from loading, and say how to fix it");
    CLI::Option *json =
        doctor->add_flag("--json", options->json, "print one JSON document: every check with its state, what it saw and its fix");
#if !defined(_WIN32)
    doctor->add_flag("--udev-rule", options->udevRule, "print the udev rule this kplx ships (60-kplx.rules), to install it")
        ->excludes(json);
#else
    (void)json;
#endif
    setHelp(*doctor, doctorHelp());
    return {doctor, [options] { return runDoctor(*options); }};
}

}  // namespace kplx
