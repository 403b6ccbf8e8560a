/*
 * Runs Windows Installer inside this process to remove a product or install a package.
 * remove_in_process and install_in_process first let the host module change the properties and UI
 * level, or cancel. They then load msi.dll through msi_table and open the product or package in an
 * OpenInstaller, which publishes the handle to run.installer. run_opened installs the UI handler,
 * sets the properties and runs the INSTALL action. While that action runs, external_ui_handler
 * passes each message through g_active_run to answer_installer_message, which feeds the progress
 * callback and the host module. set_installer_error turns installer results into the run's error.
 */
#include "installer_run.h"

#include "diag_log.h"
#include "error_suffix.h"
#include "engine_texts.h"
#include "hresult.h"
#include "msi_api.h"
#include "text.h"

namespace {

// The run the external UI handler serves, set only while the default action
// runs: the handler stays installed for the life of the process, so a
// message outside our runs finds no run and gets 0.
InstallerRun* g_active_run = nullptr;
// Wine honours IDCANCEL only on ACTIONSTART: once the module cancels, every
// later message is answered with IDCANCEL (harmless on Windows).
bool g_cancel_asked = false;

int WINAPI external_ui_handler(void*, UINT type, MSIHANDLE record) {
    InstallerRun* run = g_active_run;
    // A message that arrives outside a run is answered with 0.
    return run ? answer_installer_message(*run, g_cancel_asked, type, record) : 0;
}

// Closes the installer handle and clears the engine's field on every path.
class OpenInstaller {
public:
    OpenInstaller(const MsiFunctions& msi, unsigned long& field) : msi_(msi), field_(field) {}
    ~OpenInstaller() {
        if (handle_) msi_.MsiCloseHandle(handle_);
        field_ = 0;
    }
    OpenInstaller(const OpenInstaller&) = delete;
    OpenInstaller& operator=(const OpenInstaller&) = delete;
    MSIHANDLE* put() { return &handle_; }
    MSIHANDLE get() const { return handle_; }
    // From here on, run.installer is the open handle that answer_installer_message passes to
    // DoInstallUIAction; the destructor closes it and sets the field back to 0.
    void publish() { field_ = handle_; }

private:
    const MsiFunctions& msi_;
    unsigned long& field_;
    MSIHANDLE handle_ = 0;
};

// msi.dll with every entry point an in-process run calls, or null.
const MsiFunctions* msi_table() {
    const MsiFunctions* msi = msi_api();
    // A missing entry point is treated like a missing library, so neither run calls a null
    // function pointer.
    const bool complete = msi && msi->MsiSetInternalUI && msi->MsiOpenProductW && msi->MsiOpenPackageW &&
                          msi->MsiSetPropertyW && msi->MsiDoActionW && msi->MsiSetExternalUIRecord &&
                          msi->MsiCloseHandle;
    if (!complete) diag_log(L"msi.dll from the system folder cannot be loaded or lacks an entry point");
    return complete ? msi : nullptr;
}

// Steps shared by removal and installation once the handle is open: the
// UI handler, CLIENTUILEVEL, the extra property, the properties text, and
// the default action. `failure_prefix` names the action for its failure.
RunOutcome run_opened(InstallerRun& run, const MsiFunctions& msi, OpenInstaller& installer,
                      const std::wstring* upgrading_code, const std::wstring& properties, bool show_ui,
                      const wchar_t* failure_prefix, INSTALLUILEVEL previous_level) {
    // The handler is installed only when the host has a module.
    if (run.host.has_module()) {
        INSTALLUI_HANDLER_RECORD previous = nullptr;
        UINT result =
            msi.MsiSetExternalUIRecord(external_ui_handler, kInstallerMessageFilter, nullptr, &previous);
        if (result != ERROR_SUCCESS) {
            set_installer_error(run.error, texts::kSetCustomUi, result);
            return RunOutcome::Failed;
        }
    }
    // Set before the properties text is applied, so a "CLIENTUILEVEL=..." item in that text
    // replaces this value; the same holds for UPGRADINGPRODUCTCODE.
    UINT result = msi.MsiSetPropertyW(installer.get(), L"CLIENTUILEVEL", L"0");
    if (result != ERROR_SUCCESS) {
        set_installer_error(run.error, texts::kSetClientUiLevel, result);
        return RunOutcome::Failed;
    }
    // Only removal passes a code here, namely the product it removes.
    if (upgrading_code) {
        result = msi.MsiSetPropertyW(installer.get(), L"UPGRADINGPRODUCTCODE", upgrading_code->c_str());
        if (result != ERROR_SUCCESS) {
            set_installer_error(run.error, format(texts::kSetUpgradingCode, upgrading_code->c_str()), result);
            return RunOutcome::Failed;
        }
    }
    for (const PropertyItem& item : property_items(properties)) {
        result = msi.MsiSetPropertyW(installer.get(), item.name.c_str(), item.value.c_str());
        if (result != ERROR_SUCCESS) {
            set_installer_error(run.error, format(texts::kSetProperty, item.item.c_str()), result);
            return RunOutcome::Failed;
        }
    }
    // The handler serves this run only while the action runs. The cancel flag is reset so that a
    // cancel from an earlier run does not cancel this one.
    g_active_run = &run;
    g_cancel_asked = false;
    // The default top-level action by its name: Wine refuses an empty name
    // with 1626.
    result = msi.MsiDoActionW(installer.get(), L"INSTALL");
    g_active_run = nullptr;
    diag_log(L"installer in process: INSTALL ended with %u", result);
    // A user exit sets the cancelled flag and leaves run.error unset.
    if (result == ERROR_INSTALL_USEREXIT) {
        run.cancelled = true;
        return RunOutcome::Failed;
    }
    if (result != ERROR_SUCCESS) {
        // With show_ui set, a failed action leaves run.error as it was.
        if (!show_ui) set_installer_error(run.error, failure_prefix, result);
        return RunOutcome::Failed;
    }
    // The internal UI level set before opening is restored only after a successful action in a run
    // with a progress window.
    if (run.has_progress_window) msi.MsiSetInternalUI(previous_level, nullptr);
    return RunOutcome::Done;
}

}  // namespace

int answer_installer_message(InstallerRun& run, bool& cancel_asked, UINT type, MSIHANDLE record) {
    // The top byte holds the message kind. The low three nibbles hold the standard message box
    // fields: buttons, icon and default button.
    unsigned kind = type & 0xFF000000u;
    if (run.progress) run.progress(kind, record);
    int result = 0;
    run.host.DoInstallUIAction(run.installer, kind, record, type & 0xF, (type >> 4) & 0xF, (type >> 8) & 0xF,
                               result, run.error);
    // A cancel is sticky: from then on, every message in this run is answered with IDCANCEL.
    if (result == IDCANCEL) cancel_asked = true;
    return cancel_asked ? IDCANCEL : result;
}

int in_process_ui_level(bool quiet, int command_line_level) {
    // These are the msh.h values INSTALLUILEVEL_NONE (2) and INSTALLUILEVEL_FULL (5). A
    // command-line level of 0 means none was given; for example, not quiet with level 3 gives 3.
    if (quiet) return 2;
    return command_line_level != 0 ? command_line_level : 5;
}

void set_installer_error(OperationError& error, const std::wstring& prefix, UINT result) {
    HRESULT code = hresult_from_win32(result);
    // Results from 1601 to 1699 use the installer-result text, all others the HRESULT text. Both
    // record the HRESULT form as the error code.
    if (result >= 1601 && result <= 1699)
        error.set(with_installer_result(prefix, result), static_cast<DWORD>(code));
    else
        error.set(with_hresult(prefix, code), static_cast<DWORD>(code));
}

// Splits on each single space. For example, "A=1  B=2 C" gives A=1 and B=2: the empty piece
// between the two spaces, the "C" without "=", and any item starting with "=" are dropped.
std::vector<PropertyItem> property_items(const std::wstring& text) {
    std::vector<PropertyItem> items;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L' ', at);
        if (end == std::wstring::npos) end = text.size();
        std::wstring item = trim(std::wstring_view(text).substr(at, end - at));
        // Moves past the space; at the end of the text, this goes past size() and ends the loop.
        at = end + 1;
        size_t equals = item.find(L'=');
        if (item.empty() || equals == std::wstring::npos || equals == 0) continue;
        items.push_back({item, item.substr(0, equals), item.substr(equals + 1)});
    }
    return items;
}

RunOutcome remove_in_process(InstallerRun& run, const RemovalRequest& request) {
    if (run.reset_progress) run.reset_progress();
    // Starts with REMOVE=ALL, the requested UI level and no cancel; DoBeforeUninstall may change
    // all three before they are used.
    ModuleRunValues values{L"REMOVE=ALL", request.ui_level, false};
    if (!run.host.DoBeforeUninstall(request.product_code, request.install_location, request.host_applications,
                                    values, run.error))
        return RunOutcome::Failed;
    // A module cancel is its own outcome and comes before msi.dll is touched.
    if (values.cancel) return RunOutcome::CancelledByModule;
    const MsiFunctions* msi = msi_table();
    if (!msi) {
        // A missing or incomplete msi.dll is reported as ERROR_MOD_NOT_FOUND under the
        // open-package text.
        set_installer_error(run.error, texts::kOpenPackage, ERROR_MOD_NOT_FOUND);
        return RunOutcome::Failed;
    }
    // The internal UI level is set before the product is opened; the previous level is kept for
    // run_opened to restore.
    INSTALLUILEVEL previous = msi->MsiSetInternalUI(static_cast<INSTALLUILEVEL>(values.ui_level), nullptr);
    // Built after the UI level is set, so the handle is closed and run.installer cleared on every
    // return below.
    OpenInstaller installer(*msi, run.installer);
    diag_log(L"installer in process: remove %s, properties \"%s\", ui level %d", request.product_code.c_str(),
             values.properties.c_str(), values.ui_level);
    UINT result = msi->MsiOpenProductW(request.product_code.c_str(), installer.put());
    if (result != ERROR_SUCCESS) {
        set_installer_error(run.error, texts::kOpenPackage, result);
        return RunOutcome::Failed;
    }
    installer.publish();
    return run_opened(run, *msi, installer, &request.product_code, values.properties, request.show_ui,
                      texts::kUninstallActionFailed, previous);
}

RunOutcome install_in_process(InstallerRun& run, const InstallRequest& request) {
    if (run.reset_progress) run.reset_progress();
    // Installation starts with no properties; DoBeforeInstall may supply them, change the UI level
    // or cancel.
    ModuleRunValues values{L"", request.ui_level, false};
    if (!run.host.DoBeforeInstall(values, run.error)) return RunOutcome::Failed;
    if (values.cancel) return RunOutcome::CancelledByModule;
    const MsiFunctions* msi = msi_table();
    if (!msi) {
        set_installer_error(run.error, texts::kOpenPackage, ERROR_MOD_NOT_FOUND);
        return RunOutcome::Failed;
    }
    INSTALLUILEVEL previous = msi->MsiSetInternalUI(static_cast<INSTALLUILEVEL>(values.ui_level), nullptr);
    OpenInstaller installer(*msi, run.installer);
    diag_log(L"installer in process: install %s, properties \"%s\", ui level %d",
             request.package_path.c_str(), values.properties.c_str(), values.ui_level);
    UINT result = msi->MsiOpenPackageW(request.package_path.c_str(), installer.put());
    if (result != ERROR_SUCCESS) {
        set_installer_error(run.error, texts::kOpenPackage, result);
        return RunOutcome::Failed;
    }
    installer.publish();
    return run_opened(run, *msi, installer, nullptr, values.properties, request.show_ui,
                      texts::kInstallActionFailed, previous);
}
