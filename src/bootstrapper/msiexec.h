#pragma once
// Package installation and removal through msiexec.exe: the switches, the
// command lines, the run and what its exit code means.
#include <string>
#include <string_view>

#include <windows.h>

#include "operation_error.h"

// A user-interface level's msiexec switch (" /qb!" for 35, ...); "" for 0
// and for levels without one.
const wchar_t* ui_level_switch(int ui_level);

// No user interface: the package's UI flag is off, or the run is silent, or
// an updater drives it and asked for quiet runs ("true" in any case).
bool quiet_condition(bool show_ui, bool silent, bool updater_mode, std::wstring_view quiet_in_updater_mode);

// " /quiet" when quiet, else the switch of the "/msiuilevel" value.
std::wstring msiexec_switches(bool quiet, int ui_level);

// /i "<package>"<switches>
std::wstring install_arguments(const std::wstring& package_path, const std::wstring& switches);
// /x <code><switches> UPGRADINGPRODUCTCODE=<code>
std::wstring removal_arguments(const std::wstring& product_code, const std::wstring& switches);

// "<system folder>\msiexec.exe"; "" when the system folder is unknown.
std::wstring system_msiexec_path();

// What msiexec's exit code means. 0 and 259 succeed. 1602 is the user's
// cancellation (cancelled, no text); a failure of a run that showed its own
// user interface has no text either; any other code becomes an HRESULT and
// " The installation failed. Error: %d." with it read as signed.
bool msiexec_exit_result(DWORD exit_code, bool show_window, OperationError& error, bool& cancelled);

// Runs "<program>" <arguments>, its window shown or hidden, waits for it
// without a time limit and applies msiexec_exit_result. An empty program
// fails with no text. The caller passes system_msiexec_path().
bool run_msiexec(const std::wstring& program, const std::wstring& arguments, bool show_window,
                 OperationError& error, bool& cancelled);

// Both command lines fit 1024 characters with the terminator.
inline constexpr std::size_t kCommandLineCapacity = 1024;
