/*
 * Turns a package installation or removal into an msiexec.exe command line and runs it. The caller
 * picks the switches with quiet_condition and msiexec_switches, wraps them with install_arguments
 * or removal_arguments, and hands the result to run_msiexec along with system_msiexec_path().
 * run_msiexec starts the program, waits for it, and passes its exit code to msiexec_exit_result,
 * which sorts it into success, cancellation or a failure with text and code.
 */
#include "msiexec.h"

#include <shlobj.h>

#include <vector>

#include "diag_log.h"
#include "error_suffix.h"
#include "engine_texts.h"
#include "text.h"
#include "unique_handle.h"
#include "wexception.h"

namespace {

constexpr DWORD kStillActive = 259;
constexpr DWORD kUserCancelled = 1602;

struct UiLevelSwitch {
    int level;
    const wchar_t* text;
};
constexpr UiLevelSwitch kUiLevelSwitches[] = {
    {2, L" /qn"},   {3, L" /qb"},    {4, L" /qr"},    {5, L" /qf"},    {35, L" /qb!"},
    {67, L" /qb-"}, {99, L" /qb!-"}, {130, L" /qn+"}, {131, L" /qb+"}, {163, L" /qb!+"},
};

}  // namespace

const wchar_t* ui_level_switch(int ui_level) {
    for (const UiLevelSwitch& entry : kUiLevelSwitches)
        if (entry.level == ui_level) return entry.text;
    return L"";
}

// Any one of the three reasons is enough; the updater string is ignored outside updater mode.
bool quiet_condition(bool show_ui, bool silent, bool updater_mode, std::wstring_view quiet_in_updater_mode) {
    return !show_ui || silent || (updater_mode && iequals(quiet_in_updater_mode, L"true"));
}

// Quiet wins over the level: with quiet set, ui_level is not consulted at all.
std::wstring msiexec_switches(bool quiet, int ui_level) {
    return quiet ? L" /quiet" : ui_level_switch(ui_level);
}

std::wstring install_arguments(const std::wstring& package_path, const std::wstring& switches) {
    return L"/i \"" + package_path + L"\"" + switches;
}

std::wstring removal_arguments(const std::wstring& product_code, const std::wstring& switches) {
    return L"/x " + product_code + switches + L" UPGRADINGPRODUCTCODE=" + product_code;
}

std::wstring system_msiexec_path() {
    wchar_t folder[MAX_PATH] = {};
    // A failure yields empty text, which run_msiexec then rejects without starting anything.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return std::wstring(folder) + L"\\msiexec.exe";
}

bool msiexec_exit_result(DWORD exit_code, bool show_window, OperationError& error, bool& cancelled) {
    if (exit_code == 0 || exit_code == kStillActive) return true;
    if (exit_code == kUserCancelled) {
        cancelled = true;
        error.set(L"", 0);
        return false;
    }
    // A package that showed its own user interface has told the user.
    if (show_window) {
        error.set(L"", 0);
        return false;
    }
    // A positive code is wrapped as a Win32 HRESULT from its low 16 bits, so 1603 becomes
    // 0x80070643. A code whose top bit is set is already HRESULT-shaped and passes through
    // unchanged.
    const DWORD code = static_cast<LONG>(exit_code) > 0 ? 0x80070000u | (exit_code & 0xFFFFu) : exit_code;
    error.set(with_error_code(texts::kInstallationFailedStem, code), code);
    return false;
}

bool run_msiexec(const std::wstring& program, const std::wstring& arguments, bool show_window,
                 OperationError& error, bool& cancelled) {
    if (program.empty()) return false;
    const std::wstring command = L"\"" + program + L"\" " + arguments;
    // The limit counts the terminator, so at most 1023 characters pass. The error code stays 0
    // because no system call failed.
    if (command.size() >= kCommandLineCapacity) {
        error.set(texts::kCommandLineTooLong, 0);
        return false;
    }
    diag_log(L"installer command line: %s", command.c_str());
    // CreateProcessW may write into its command line, so it gets this writable, terminated copy
    // instead of the string's own buffer.
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show_window ? SW_SHOWNORMAL : SW_HIDE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process)) {
        const DWORD code = GetLastError();
        error.set(with_error_code(texts::kCreateProcessStem, code), code);
        return false;
    }
    // Owned from here on, so both handles are closed on every return below.
    const unique_kernel_handle process_handle(process.hProcess);
    const unique_kernel_handle thread_handle(process.hThread);

    // Blocks the calling thread until msiexec ends, however long that takes.
    if (WaitForSingleObject(process_handle.get(), INFINITE) == WAIT_FAILED) {
        const DWORD code = GetLastError();
        error.set(with_error_code(texts::kWaitProcessStem, code), code);
        return false;
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process_handle.get(), &exit_code)) {
        const DWORD code = GetLastError();
        error.set(with_error_code(texts::kExitCodeStem, code), code);
        return false;
    }
    diag_log(L"installer exit code %lu", exit_code);
    return msiexec_exit_result(exit_code, show_window, error, cancelled);
}
