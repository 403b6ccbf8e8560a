/*
 * Builds and writes what the updater needs after installation: its logon command line under the
 * Run key, elevation policy values in each registry view, and its Windows service. Both the Run
 * entry and the policy go under HKEY_LOCAL_MACHINE in administrator mode and under
 * HKEY_CURRENT_USER otherwise. The command lines are put together here and then handed to the
 * registry and service helpers. register_updater_at_logon also keeps the line it wrote in the run
 * context. updater_service_runs_from reads a service's registered command line back and compares
 * its program path.
 */
#include "updater_deployment.h"

#include <vector>

#include "RegistryKey.h"
#include "engine_texts.h"
#include "error_suffix.h"
#include "service_control.h"
#include "settings.h"
#include "text.h"

namespace {

// The value written as Policy under the key in each view.
constexpr DWORD kElevationPolicyAllowSilently = 3;

HKEY registration_root(const RunContext& run) {
    return run.start.administratorMode ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::wstring without_trailing_backslash(std::wstring folder) {
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// GetSystemWow64DirectoryW fails on 32-bit Windows, so a nonzero length means 64-bit Windows. The
// folder text itself is discarded.
bool wow64_system_folder_exists() {
    wchar_t folder[MAX_PATH] = {};
    return GetSystemWow64DirectoryW(folder, MAX_PATH) != 0;
}

}  // namespace

std::wstring updater_command_line(const std::wstring& updaterExecutable, const std::wstring& sid,
                                  const std::wstring& installFolder) {
    // Example: folder "C:\App\" and sid "S-1" give "<exe>" /sid="S-1" /installDir="C:\App", with
    // the executable in quotes.
    return L"\"" + updaterExecutable + L"\" /sid=\"" + sid + L"\" /installDir=\"" +
           without_trailing_backslash(installFolder) + L"\"";
}

std::wstring service_command_line(const std::wstring& serviceExecutable, const std::wstring& installFolder) {
    return L"\"" + serviceExecutable + L"\" \"" + without_trailing_backslash(installFolder) + L"\"";
}

std::wstring updater_run_value_name(const std::wstring& application, DWORD processId) {
    return format(L"%s_%lu", to_lower(application).c_str(), processId);
}

std::vector<REGSAM> elevation_policy_views() {
    if (wow64_system_folder_exists()) return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    return {0};
}

std::wstring register_updater_at_logon(RunContext& run, const std::wstring& updaterExecutable,
                                       const std::wstring& sid, const std::wstring& installFolder) {
    RegistryKey key(registration_root(run));
    // If the key cannot be opened or the value cannot be written, this returns empty and leaves
    // updaterCommandLine unchanged.
    if (key.create(kRunKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return {};
    const std::wstring line = updater_command_line(updaterExecutable, sid, installFolder);
    if (key.set_value(updater_run_value_name(settings().application, GetCurrentProcessId()),
                      RegistryKey::Value(line)) != ERROR_SUCCESS)
        return {};
    run.updaterCommandLine = line;
    return line;
}

void write_elevation_policy(RunContext& run, const std::wstring& updaterFolder,
                            const std::wstring& updaterFileName) {
    const std::wstring path = kElevationPolicyKey + settings().productCode;
    const RegistryKey::Value name(to_lower(updaterFileName));
    const RegistryKey::Value folder(updaterFolder);
    for (REGSAM view : elevation_policy_views()) {
        RegistryKey key(registration_root(run));
        // A view whose key cannot be created is skipped. The value writes are not checked, so the
        // next view is still tried.
        if (key.create(path, KEY_ALL_ACCESS | view) != ERROR_SUCCESS) continue;
        key.set_value(L"AppName", name);
        key.set_value(L"AppPath", folder);
        key.set_value(L"Policy", RegistryKey::Value::from_dword(kElevationPolicyAllowSilently));
    }
}

void remove_updater_service(RunContext& run) {
    stop_and_delete_service(run.names.serviceName);
}

void install_updater_service(RunContext& run, const std::wstring& installFolder) {
    const UpdaterNames& names = run.names;
    DWORD code = create_service(names.serviceName, names.serviceDisplayName, names.serviceDescription,
                                service_command_line(names.serviceExecutablePath, installFolder));
    const wchar_t* failure = texts::kInstallServiceStem;
    // The start is tried only after creation succeeds. On failure, the stem of the step that
    // failed is formatted with the service name and the code.
    if (code == ERROR_SUCCESS) {
        code = start_service(names.serviceName);
        failure = texts::kStartServiceStem;
    }
    if (code == ERROR_SUCCESS) return;
    run.errorText = with_error_code(format(failure, names.serviceName.c_str()), code);
    run.errorCode = static_cast<LONG>(code);
}

bool updater_service_runs_from(const std::wstring& serviceName, const std::wstring& serviceExecutablePath) {
    if (serviceName.empty() || serviceExecutablePath.empty()) return false;
    std::wstring line;
    if (query_service_command_line(serviceName, line) != ERROR_SUCCESS) return false;
    std::wstring_view program(line);
    // Only a leading quotation mark is removed. The path must then match as a case-insensitive
    // prefix and end at the end of the string, a quote or a space, so "C:\App\svc.exe2" does not
    // match "C:\App\svc.exe".
    if (!program.empty() && program.front() == L'"') program.remove_prefix(1);
    if (program.size() < serviceExecutablePath.size() ||
        !iequals(program.substr(0, serviceExecutablePath.size()), serviceExecutablePath))
        return false;
    return program.size() == serviceExecutablePath.size() || program[serviceExecutablePath.size()] == L'"' ||
           program[serviceExecutablePath.size()] == L' ';
}
