#pragma once
// Starts programs the installation hands over to: the updater after it is
// registered, host applications the user closed for the installation.
#include <string>

// Starts command_line (at most 1023 characters) with a normal window, no
// inherited handles; with wait_for_idle waits up to 10 s until it waits for
// input. Reports nothing to the user; true when the program was started.
bool launch_process(const std::wstring& command_line, bool wait_for_idle);
