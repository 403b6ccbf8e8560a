#pragma once
// In-process removal and installation through the Windows Installer API,
// used when the managed module is loaded so that it can change properties
// and UI level before each run and see every installer message through a
// record-based external UI handler. Runs on the task executor's thread.
#include <windows.h>

#include <msi.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "managed_host.h"
#include "operation_error.h"

// What the engine lends one in-process run.
struct InstallerRun {
    ManagedHost& host;
    OperationError& error;
    bool& cancelled;           // set on 1602 from the installer
    unsigned long& installer;  // the open installer handle, 0 outside a run
    bool has_progress_window = false;
    // The installer progress translation (kind, record); its answer is not used.
    std::function<void(unsigned kind, unsigned long record)> progress;
    // Sets the installer progress state to 0 before the run.
    std::function<void()> reset_progress;
};

struct RemovalRequest {
    std::wstring product_code;
    std::wstring install_location;
    std::wstring host_applications;
    int ui_level = 5;      // from in_process_ui_level
    bool show_ui = false;  // the engine-wide showUninstallUI
};

struct InstallRequest {
    std::wstring package_path;
    int ui_level = 5;
    bool show_ui = false;  // showInstallUI
};

enum class RunOutcome {
    Done,               // removed / installed
    CancelledByModule,  // the module's cancel flag: the record is skipped / no installation
    Failed,             // error text set unless the installer showed its own UI or the user cancelled
};

RunOutcome remove_in_process(InstallerRun& run, const RemovalRequest& request);
RunOutcome install_in_process(InstallerRun& run, const InstallRequest& request);

// 2 when quiet; otherwise the "/msiuilevel" value, or 5 when it is 0.
int in_process_ui_level(bool quiet, int command_line_level);

// An installer failure: code = the result as an HRESULT, text = prefix and
// " (Error = %d)." for results 1601..1699, else " (HRESULT = 0x%x).".
void set_installer_error(OperationError& error, const std::wstring& prefix, UINT result);

// The name/value pairs of a properties text, split at spaces; items without
// "=" or with an empty name are skipped. Each pair keeps its whole item.
struct PropertyItem {
    std::wstring item, name, value;
};
std::vector<PropertyItem> property_items(const std::wstring& text);

// The external UI handler's answer to one installer message: the message
// goes to the progress translation and to the module's DoInstallUIAction,
// whose result is the answer. Once the module answered IDCANCEL, every
// later message of the run gets IDCANCEL: Wine honours it only on
// ACTIONSTART, and Windows ignores the repeats.
int answer_installer_message(InstallerRun& run, bool& cancel_asked, UINT type, MSIHANDLE record);

// The message filter of the external UI handler.
inline constexpr DWORD kInstallerMessageFilter = 0x0C007FFF;
