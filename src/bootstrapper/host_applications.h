#pragma once
// Host applications (Office programs, Internet Explorer) that must be
// closed while the product is installed: which of them run, the wait until
// they are closed, and where their programs lie so that the installation
// can start them again afterwards.
#include <string>
#include <unordered_map>

struct RunContext;

// Display name -> full path of the program of each host application that
// was running; the path may be empty when it could not be found.
using RelaunchMap = std::unordered_map<std::wstring, std::wstring>;

// The display names of the running host applications of the
// `hostApplications` setting, joined by ";"; empty when none runs.
std::wstring running_host_applications_text(const RunContext& run);

// Outside updater mode: waits until the running host applications are
// closed, asking the user once, and fills relaunch with their programs.
// False only when the user cancelled.
bool check_running_applications(RunContext& run, RelaunchMap& relaunch, bool anyInstalled);

// Updater mode: empties relaunch and fills it with the programs of the
// applications named in text (a running-applications text) that run.
void record_running_applications(const RunContext& run, const std::wstring& text, RelaunchMap& relaunch);
