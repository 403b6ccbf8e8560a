#pragma once
// The installation of a fetched package: what blocks it, the managed
// custom-action module, the removal of previous versions, the installation
// itself (msiexec.exe, or in-process when the module is loaded) and the
// finishing steps (manifest, updater, host applications).
#include <string>
#include <vector>

#include "description.h"
#include "run_context.h"

// Runs the installation. True on success and when the managed module
// cancelled (the cancelled flag tells the two apart); false on every
// failure, with the error text and code set where there is something to
// say. The final notice (7) is sent on every path.
bool RunMSI(RunContext& run);

// The package path: the cache folder joined with the package file name.
std::wstring package_path(const RunContext& run);

// "Internet Explorer" or "InternetExplorer" (any case) is an entry of the
// ";"-separated host applications.
bool hosts_internet_explorer(const std::wstring& hostApplications);
