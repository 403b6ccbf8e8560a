#pragma once
// The state of a service as the service manager reports it, for tests that
// install and start one.
#include <windows.h>
#include <winsvc.h>

#include <string>

#include "unique_handle.h"

namespace testing_support {

// dwCurrentState of the service; 0 when it does not exist or cannot be queried.
inline DWORD service_state(const std::wstring& name) {
    unique_sc_handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return 0;
    unique_sc_handle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    return service && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

// Polls for up to ten seconds until the service reaches state.
inline bool wait_for_state(const std::wstring& name, DWORD state) {
    for (int i = 0; i < 100; ++i) {
        if (service_state(name) == state) return true;
        Sleep(100);
    }
    return false;
}

}  // namespace testing_support
