// The service control manager's calls behind kplx service install, remove and run (Windows only).
#include "kplx/platform/windows_service.h"

#if defined(_WIN32)

#include "kplx/platform/interrupt.h"
#include "kplx/platform/wide_path.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace kplx::platform {

namespace {

struct HandleCloser {
    void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, HandleCloser>;

std::string windowsError(const std::string &what, DWORD code = GetLastError())
{
    return what + ": " + windowsErrorText(code) + " (" + std::to_string(code) + ")";
}

// The failure actions: restart at once, then after 10 s, then after a minute; the count of
// failures is reset after a day without one.
bool setRecovery(SC_HANDLE service, const std::wstring &description)
{
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure = {};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    SERVICE_DESCRIPTIONW text = {};
    std::wstring copy = description;
    text.lpDescription = copy.data();
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text) &&
           ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

// What ServiceMain and the handler share: one service a process.
struct Running {
    SRWLOCK lock = SRWLOCK_INIT;   // this toolchain's std::mutex needs threads it lacks
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status = {};
    std::wstring name;
    unsigned stopWaitMs = 0;
    const std::function<int()> *body = nullptr;
    int code = 0;
    bool started = false;
};
Running running;

void report(DWORD state, DWORD waitHint = 0)
{
    AcquireSRWLockExclusive(&running.lock);
    SERVICE_STATUS &s = running.status;
    if (s.dwCurrentState == SERVICE_STOPPED || (s.dwCurrentState == SERVICE_STOP_PENDING && state == SERVICE_RUNNING)) {
        ReleaseSRWLockExclusive(&running.lock);
        return;
    }
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWaitHint = pending ? waitHint : 0;
    s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
    if (state == SERVICE_STOPPED && running.code != 0) {
        s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        s.dwServiceSpecificExitCode = static_cast<DWORD>(running.code);
    }
    if (running.handle)
        SetServiceStatus(running.handle, &s);
    ReleaseSRWLockExclusive(&running.lock);
}

DWORD WINAPI onControl(DWORD control, DWORD, void *, void *)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        requestStop(StopCause::serviceStop);
        report(SERVICE_STOP_PENDING, running.stopWaitMs);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, wchar_t **)
{
    running.handle = RegisterServiceCtrlHandlerExW(running.name.c_str(), onControl, nullptr);
    if (running.handle == nullptr)
        return;
    // Long enough for the station to list the devices and open its log before it watches.
    report(SERVICE_START_PENDING, 30000);
    running.started = true;
    running.code = (*running.body)();
    report(SERVICE_STOPPED);
}

}  // namespace

std::string installService(const ServiceSetup &setup)
{
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return windowsError("the service control manager cannot be opened");
    const std::wstring name = widePath(setup.name), display = widePath(setup.displayName);
    const std::wstring command = widePath(setup.commandLine);
    // No account: LocalSystem.
    ServiceHandle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service)
        return windowsError("service " + setup.name + " cannot be created");
    if (!setRecovery(service.get(), widePath(setup.description))) {
        const std::string error = windowsError("service " + setup.name + "'s description and recovery cannot be set");
        DeleteService(service.get());
        return error;
    }
    return "";
}

std::string removeService(const std::string &name)
{
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return windowsError("the service control manager cannot be opened");
    ServiceHandle service(OpenServiceW(manager.get(), widePath(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service)
        return windowsError("service " + name + " cannot be opened");
    SERVICE_STATUS status = {};
    // Deleted at once when stopped; a running service is marked and goes when it stops.
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
        !ControlService(service.get(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        return windowsError("service " + name + " cannot be stopped");
    if (!DeleteService(service.get()))
        return windowsError("service " + name + " cannot be deleted");
    return "";
}

std::string programPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return "";
        if (n < buffer.size())
            return utf8Text(buffer.data());
        buffer.resize(buffer.size() * 2);
    }
}

bool runAsService(const std::string &name, unsigned stopWaitMs, const std::function<int()> &body, int &code,
                  std::string &error)
{
    running.name = widePath(name);
    running.stopWaitMs = stopWaitMs;
    running.body = &body;
    SERVICE_TABLE_ENTRYW table[] = {{running.name.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        error = windowsError("not started by the service control manager");
        return false;
    }
    if (!running.started) {
        error = "service " + name + " did not start: the name is not the one the service control manager gave";
        return false;
    }
    code = running.code;
    return true;
}

bool runningAsService() { return running.started; }
void serviceReady() { report(SERVICE_RUNNING); }
void serviceStopping() { report(SERVICE_STOP_PENDING, running.stopWaitMs); }

}  // namespace kplx::platform

#endif
