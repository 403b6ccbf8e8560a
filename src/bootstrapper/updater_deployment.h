#pragma once
// What a successful installation leaves for the product's updater: its Run
// entry, the browser elevation policy and the updater service. Called by the
// finishing steps of the installation task.
#include <string>
#include <vector>

#include <windows.h>

#include "run_context.h"

// Registers the updater to start at logon ("<application>_<id>" under Run)
// with the given "/sid" text and install folder; returns the command line
// written, empty when nothing was written.
std::wstring register_updater_at_logon(RunContext& run, const std::wstring& updaterExecutable,
                                       const std::wstring& sid, const std::wstring& installFolder);

// Writes the browser's elevation policy for the updater program; failures
// are ignored.
void write_elevation_policy(RunContext& run, const std::wstring& updaterFolder,
                            const std::wstring& updaterFileName);

// Stops and deletes the updater service when it exists; reports nothing.
void remove_updater_service(RunContext& run);

// Creates the updater service for installFolder and starts it. A failure
// sets the run's error text and code but does not end the task.
void install_updater_service(RunContext& run, const std::wstring& installFolder);

// "<updater>" /sid="<sid>" /installDir="<install folder>", the folder
// without one trailing "\" (it would escape the closing quotation mark).
std::wstring updater_command_line(const std::wstring& updaterExecutable, const std::wstring& sid,
                                  const std::wstring& installFolder);

// "<service program>" "<install folder>": both quoted, so that a folder
// with spaces cannot make Windows run a program named by its first word;
// the folder without one trailing "\".
std::wstring service_command_line(const std::wstring& serviceExecutable, const std::wstring& installFolder);

// The Run entry's value name: lower-case application, "_", process id.
std::wstring updater_run_value_name(const std::wstring& application, DWORD processId);

// Registry views the elevation policy goes to: the 32-bit and then the
// 64-bit view on 64-bit Windows, the one view (0) on 32-bit Windows.
std::vector<REGSAM> elevation_policy_views();

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kElevationPolicyKey[] =
    L"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\";

// True when the service is registered with serviceExecutablePath as its
// program (quoted or not): its folder must then stay.
bool updater_service_runs_from(const std::wstring& serviceName, const std::wstring& serviceExecutablePath);
