/*
 * Installs, stops and deletes, and starts Windows services through a ServiceManagerCalls table,
 * which system_service_manager fills with the real API and callers may replace with another table.
 * Each function opens the service manager and then the service, with ScHandle closing both in
 * reverse order on exit, and returns a Win32 error code, ERROR_SUCCESS when it reaches its end.
 * query_service_command_line reads a service's command line the same way.
 */
#include "service_control.h"

#include <vector>

namespace {

// 60 polls of one second give the one-minute limit of wait_while_stop_pending.
constexpr DWORD kStopPollMs = 1000;
constexpr int kStopPolls = 60;
// 15 minutes in milliseconds (900000); the reset period is a day in seconds (86400), the unit
// SERVICE_FAILURE_ACTIONSW expects.
constexpr DWORD kRestartDelayMs = 15 * 60 * 1000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;

// Closes a service-manager handle through the given calls, keeping the
// caller's last-error value for the result.
class ScHandle {
public:
    ScHandle(const ServiceManagerCalls& calls, SC_HANDLE handle) : calls_(calls), handle_(handle) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (!handle_) return;
        const DWORD saved = GetLastError();
        calls_.close(handle_);
        SetLastError(saved);
    }
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    const ServiceManagerCalls& calls_;
    SC_HANDLE handle_;
};

// Polls while the service reports SERVICE_STOP_PENDING, for at most a
// minute: a service that hangs while stopping must not hang the caller (the
// window thread at exit, the task loop during a run). False when it was
// still stopping at the end.
bool wait_while_stop_pending(const ServiceManagerCalls& calls, SC_HANDLE service) {
    SERVICE_STATUS status{};
    for (int poll = 0; poll < kStopPolls; ++poll) {
        // A failed status query counts as no longer stopping. With 60 polls there are up to 61
        // queries and 60 s of sleep before the last verdict.
        if (!calls.query_status(service, &status) || status.dwCurrentState != SERVICE_STOP_PENDING)
            return true;
        calls.sleep(kStopPollMs);
    }
    return !calls.query_status(service, &status) || status.dwCurrentState != SERVICE_STOP_PENDING;
}

}  // namespace

const ServiceManagerCalls& system_service_manager() {
    // Aggregate initialisation goes by position, so this order must match the member order of
    // ServiceManagerCalls.
    static const ServiceManagerCalls calls = {
        &OpenSCManagerW,     &CreateServiceW, &OpenServiceW,  &ChangeServiceConfig2W, &ControlService,
        &QueryServiceStatus, &DeleteService,  &StartServiceW, &CloseServiceHandle,    &Sleep,
    };
    return calls;
}

DWORD create_service(const std::wstring& service_name, const std::wstring& display_name,
                     const std::wstring& description, const std::wstring& command_line,
                     const ServiceManagerCalls& calls) {
    ScHandle manager(calls,
                     calls.open_manager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return GetLastError();

    // A dependency list ends with two null characters; this array holds both, so the list is
    // empty.
    const wchar_t no_dependencies[] = L"\0";
    ScHandle service(calls, calls.create_service(
                                manager.get(), service_name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                command_line.c_str(), nullptr, nullptr, no_dependencies, nullptr, nullptr));
    if (!service) return GetLastError();

    std::wstring description_text = description;
    SERVICE_DESCRIPTIONW service_description{description_text.data()};
    // A failure here or below returns the code but leaves the service created above installed.
    if (!calls.change_config2(service.get(), SERVICE_CONFIG_DESCRIPTION, &service_description))
        return GetLastError();

    // Three restart actions of 15 minutes each; failures beyond the third repeat the last action,
    // and the count resets after a day without failure.
    SC_ACTION actions[3];
    for (auto& action : actions) {
        action.Type = SC_ACTION_RESTART;
        action.Delay = kRestartDelayMs;
    }
    // Empty strings, not null, clear any reboot message and command the service already had.
    wchar_t no_reboot_message[] = L"";
    wchar_t no_command[] = L"";
    SERVICE_FAILURE_ACTIONSW failure_actions{};
    failure_actions.dwResetPeriod = kFailureResetSeconds;
    failure_actions.lpRebootMsg = no_reboot_message;
    failure_actions.lpCommand = no_command;
    failure_actions.cActions = 3;
    failure_actions.lpsaActions = actions;
    if (!calls.change_config2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions))
        return GetLastError();
    return ERROR_SUCCESS;
}

DWORD stop_and_delete_service(const std::wstring& service_name, const ServiceManagerCalls& calls) {
    ScHandle manager(calls, calls.open_manager(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    ScHandle service(calls, calls.open_service(manager.get(), service_name.c_str(),
                                               DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return GetLastError();

    SERVICE_STATUS status{};
    // A refused request (the service is not running) needs no wait.
    if (calls.control(service.get(), SERVICE_CONTROL_STOP, &status)) {
        // One wait before polling, so a successful stop request can mean up to 61 s of sleeping
        // before the delete.
        calls.sleep(kStopPollMs);
        // Deleting a service that still runs only marks it; report instead.
        if (!wait_while_stop_pending(calls, service.get())) return ERROR_SERVICE_REQUEST_TIMEOUT;
    }

    if (!calls.delete_service(service.get())) return GetLastError();
    return ERROR_SUCCESS;
}

DWORD start_service(const std::wstring& service_name, const ServiceManagerCalls& calls) {
    ScHandle manager(calls, calls.open_manager(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    ScHandle service(
        calls, calls.open_service(manager.get(), service_name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) return GetLastError();

    // A service still stopping from an earlier stop is waited for before the start is requested.
    if (!wait_while_stop_pending(calls, service.get())) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (!calls.start_service(service.get(), 0, nullptr)) return GetLastError();
    return ERROR_SUCCESS;
}

DWORD query_service_command_line(const std::wstring& service_name, std::wstring& command_line) {
    const ServiceManagerCalls& calls = system_service_manager();
    // Takes no calls parameter and calls the system functions directly; only the handles' closing
    // goes through the table.
    ScHandle manager(calls, OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    ScHandle service(calls, OpenServiceW(manager.get(), service_name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service) return GetLastError();
    DWORD needed = 0;
    // The first call only asks for the size; when it leaves needed at 0, its failure code is
    // returned instead.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (needed == 0) return GetLastError();
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return GetLastError();
    // lpBinaryPathName points into buffer, so it is copied before buffer goes out of scope; a null
    // pointer gives an empty string.
    command_line = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    return ERROR_SUCCESS;
}
