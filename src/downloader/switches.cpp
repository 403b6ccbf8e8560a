/*
 * Reads the launcher's command-line switches into the launch state and the deployment settings,
 * then settles the launch mode from what they set. ApplySwitches runs first: help ends it at once,
 * and each later switch only sets or raises a field, never clears one. SelectUpdaterMode then
 * needs three fields from ApplySwitches. ApplyLaunchMode runs it and, outside updater mode, also
 * fetches the taskbar list, so it must follow ApplySwitches on a thread with COM initialised.
 */
#include "switches.h"

#include <shlwapi.h>

#include <cerrno>
#include <cwchar>

#include "text.h"

namespace {

// The first value without any remaining quotes, or nothing when the switch
// is absent or has no value.
bool first_value(const CommandLine& commandLine, const wchar_t* name, std::wstring& value) {
    // A switch present with an empty or all-quote value still returns true, with value left empty.
    if (commandLine.argument_count(name) < 1) return false;
    value = commandLine.argument(name, 0);
    std::erase(value, L'"');
    return true;
}

// A decimal process id; anything that is not a number gives 0.
DWORD parse_process_id(const std::wstring& text) {
    // wcstoul would accept leading spaces, a sign or wrap "-5" to a huge number; requiring a digit
    // first rules these out.
    if (text.empty() || text[0] < L'0' || text[0] > L'9') return 0;
    wchar_t* end = nullptr;
    // Cleared first, so that only an overflow from this call sets ERANGE.
    errno = 0;
    unsigned long value = std::wcstoul(text.c_str(), &end, 10);
    if (errno == ERANGE || value > 0xFFFFFFFFul) return 0;
    return static_cast<DWORD>(value);
}

}  // namespace

EarlyExit ApplySwitches(const CommandLine& commandLine, LaunchState& state, DeploymentSettings& settings) {
    if (commandLine.has_switch(L"/h") || commandLine.has_switch(L"/help") || commandLine.has_switch(L"/?"))
        return EarlyExit::help;

    std::wstring value;
    // Accepted for diagnostics; together they end the run before any window.
    bool debugDirectory = first_value(commandLine, L"/debugdirectory", value);
    bool debugVersion = first_value(commandLine, L"/debugversion", value);

    if (first_value(commandLine, L"/afterreboot", value)) state.afterReboot = value;
    if (first_value(commandLine, L"/updaterpath", value)) state.updaterPath = value;
    // An empty value leaves any earlier process id in place; a non-numeric one stores 0.
    if (first_value(commandLine, L"/updaterpid", value) && !value.empty())
        state.updaterProcessId = parse_process_id(value);
    if (first_value(commandLine, L"/sid", value)) state.sessionId = value;
    if (first_value(commandLine, L"/productdir", value)) state.productFolder = value;
    // A bare name becomes a local pipe path, e.g. "abc" gives "\\.\pipe\abc".
    if (first_value(commandLine, L"/pipename", value) && !value.empty())
        state.updaterPipeName = L"\\\\.\\pipe\\" + value;
    // Only "On", in any case, turns the service on; no value turns it off.
    if (first_value(commandLine, L"/updaterservice", value) && iequals(value, L"On"))
        state.updaterService = true;
    if (first_value(commandLine, L"/appid", value)) state.applicationIdOverride = value;
    if (first_value(commandLine, L"/silentmode", value) && is_true(value)) state.silentMode = true;
    if (first_value(commandLine, L"/showrunningappwarning", value) && is_true(value))
        state.runningAppsWarning = true;
    // Only "false" hides the window; any other value keeps the settings' own visibility.
    if (first_value(commandLine, L"/visible", value) && iequals(value, L"false")) settings.visible = L"false";
    // StrToIntW gives 0 for text that does not start with a number.
    if (first_value(commandLine, L"/msiuilevel", value)) state.msiUiLevel = StrToIntW(value.c_str());
    if (first_value(commandLine, L"/log", value)) state.logPath = value;
    if (commandLine.has_switch(kRelaunchedSwitch)) state.relaunched = true;
    // Only raises "user" to "administrator"; any other privilege level stays as configured.
    if (first_value(commandLine, L"/runasadministrator", value) && is_true(value) &&
        iequals(settings.privileges, L"user"))
        settings.privileges = L"administrator";

    return debugDirectory && debugVersion ? EarlyExit::diagnostic : EarlyExit::none;
}

void SelectUpdaterMode(LaunchState& state, DeploymentSettings& settings) {
    if (state.updaterPath.empty() || state.updaterPipeName.empty() || state.productFolder.empty()) return;
    state.updaterMode = true;
    state.runningAppsWarning = false;
    settings.visible = L"false";
}

void ApplyLaunchMode(LaunchState& state, DeploymentSettings& settings) {
    SelectUpdaterMode(state, settings);
    // Updater mode shows no window to put progress on, and versions below 6 have no ITaskbarList3.
    if (state.updaterMode || state.osMajorVersion < 6) return;

    ITaskbarList3* taskbar = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  reinterpret_cast<void**>(&taskbar));
    // On failure the state keeps its earlier taskbar fields.
    if (SUCCEEDED(hr) && taskbar != nullptr) {
        state.taskbar = taskbar;
        state.taskbarAvailable = true;
    }
}
