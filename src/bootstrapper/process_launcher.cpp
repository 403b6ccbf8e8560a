/*
 * Starts a program from a full command line and returns once it is started, optionally after
 * waiting for it to become idle. The line is copied into a writable, terminated buffer, because
 * CreateProcessW may modify the command-line buffer it is given. With no application name, the
 * first token of the line names the program. Both returned handles are closed on every return.
 */
#include "process_launcher.h"

#include <vector>

#include <windows.h>

#include "msiexec.h"
#include "unique_handle.h"

namespace {

constexpr DWORD kInputIdleWait = 10000;

}  // namespace

bool launch_process(const std::wstring& command_line, bool wait_for_idle) {
    // Lines that do not fit kCommandLineCapacity are refused before anything is started.
    if (command_line.size() >= kCommandLineCapacity) return false;
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                        CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                        &process))
        return false;
    const unique_kernel_handle process_handle(process.hProcess);
    const unique_kernel_handle thread_handle(process.hThread);
    // The result of the wait is ignored, so a timeout still counts as started.
    if (wait_for_idle) WaitForInputIdle(process_handle.get(), kInputIdleWait);
    return true;
}
