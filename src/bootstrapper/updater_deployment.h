#pragma once
// What a successful installation leaves for the product's updater: its Run
// entry, the browser elevation policy and the updater service. Called by the
// finishing steps of the installation task.
#include <string>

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
