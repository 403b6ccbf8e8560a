/*
 * Runs the exit clean-up of a deployment through an ExitCleanupCalls object, whose system
 * implementation forwards each call to the matching resume-entry, pipe, service, process or sleep
 * function. run_exit_cleanup keeps a fixed order. A cancelled run removes its resume entries and
 * tells a connected updater, and the run folders go once initialised. Then, with an updater
 * connected, the service is deployed after a completed install, the pipe is closed, the updater
 * may be relaunched, and the old updater is removed. The old updater's folder is only deleted when
 * path_is_below places it inside the application folder.
 */
#include "exit_cleanup.h"

#include <shlwapi.h>

#include "UpdaterSession.h"
#include "file_ops.h"
#include "process_check.h"
#include "process_launcher.h"
#include "resume_entries.h"
#include "service_control.h"
#include "text.h"
#include "updater_deployment.h"
#include "wexception.h"

namespace {

// remove_old_updater sleeps this long before every check, including the first, and waits with no
// upper limit.
constexpr DWORD kUpdaterExitPollMs = 1000;

class SystemExitCleanupCalls final : public ExitCleanupCalls {
public:
    void remove_resume_entries(const std::wstring& cacheFolder) override {
        ::remove_resume_entries(cacheFolder);
    }
    void report_error(const std::wstring& message, DWORD code) override {
        IPC::updater_session().Client().ReportError(message, code);
    }
    void disconnect() override { IPC::updater_session().Client().DisconnectFromUpdater(); }
    bool launch(const std::wstring& commandLine) override { return launch_process(commandLine, false); }
    DWORD stop_and_delete_service(const std::wstring& name) override {
        return ::stop_and_delete_service(name);
    }
    DWORD create_service(const std::wstring& name, const std::wstring& displayName,
                         const std::wstring& description, const std::wstring& commandLine) override {
        return ::create_service(name, displayName, description, commandLine);
    }
    DWORD start_service(const std::wstring& name) override { return ::start_service(name); }
    bool is_process_running(const std::wstring& fileName, DWORD processId) override {
        return ::is_process_running(fileName, processId, true, ProcessEnumeration::snapshot);
    }
    void sleep(DWORD milliseconds) override { Sleep(milliseconds); }
};

std::wstring full_path(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring full(buffer, length);
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    return full;
}

bool is_folder(const std::wstring& path) {
    return !path.empty() && PathIsDirectoryW(path.c_str());
}

void remove_if_empty(const std::wstring& folder) {
    if (is_folder(folder) && PathIsDirectoryEmptyW(folder.c_str())) RemoveDirectoryW(folder.c_str());
}

// A failed service call reaches the updater as the system's text for its code.
void report_service_result(ExitCleanupCalls& calls, DWORD code) {
    if (code == ERROR_SUCCESS) return;
    // The code is thrown and caught only to obtain windows_error's message text for it.
    try {
        throw windows_error(code);
    } catch (const windows_error& failure) {
        calls.report_error(failure.message(), failure.code());
    }
}

void delete_run_folders(const ExitCleanupInputs& in) {
    const CacheFolders& folders = in.folders;
    // A resume entry or a pending elevation means a later run still needs these folders, so both
    // stay.
    const bool neededLater = in.resumeEntry || in.elevationRequired;
    if (is_folder(folders.cache) && !neededLater) delete_folder_tree(folders.cache);
    // The updater folder also stays after a completed install or while in use; its two parent
    // folders are then removed only if empty.
    if (is_folder(folders.updater) && !neededLater && !in.installCompleted && !in.updaterFolderInUse) {
        delete_folder_tree(folders.updater);
        remove_if_empty(folders.application + L"\\" + in.id);
        remove_if_empty(folders.application);
    }
}

void deploy_service(const ExitCleanupInputs& in, ExitCleanupCalls& calls) {
    const UpdaterNames& names = in.names;
    if (in.enableAutomaticUpdates) {
        // An existing service is stopped and deleted first, before a new one is created.
        if (in.updaterService) report_service_result(calls, calls.stop_and_delete_service(names.serviceName));
        if (in.administratorMode) {
            const DWORD created =
                calls.create_service(names.serviceName, names.serviceDisplayName, names.serviceDescription,
                                     service_command_line(names.serviceExecutablePath, in.installFolder));
            report_service_result(calls, created);
            // Started only when it was created; each failure is reported separately.
            if (created == ERROR_SUCCESS)
                report_service_result(calls, calls.start_service(names.serviceName));
        }
    } else if (in.updaterService) {
        // With automatic updates off the service is removed without reporting the result.
        calls.stop_and_delete_service(names.serviceName);
    }
}

// The updater that started this run is replaced: once it has ended its
// folder goes. Only a folder inside this product's application folder is
// removed; the path comes from the command line.
void remove_old_updater(const ExitCleanupInputs& in, ExitCleanupCalls& calls) {
    if (in.updaterPath.empty()) return;
    const std::wstring folder = directory_part(in.updaterPath, L'\\');
    if (!path_is_below(folder, in.folders.application)) return;
    const std::wstring name = file_name_part(in.updaterPath);
    do {
        calls.sleep(kUpdaterExitPollMs);
    } while (calls.is_process_running(name, in.updaterProcessId));
    delete_folder_tree(folder);
    if (!in.updaterParentFolder.empty() && path_is_below(in.updaterParentFolder, in.folders.application)) {
        remove_if_empty(in.updaterParentFolder + L"\\" + in.applicationId);
        remove_if_empty(in.updaterParentFolder);
    }
}

}  // namespace

ExitCleanupCalls& system_exit_cleanup_calls() {
    static SystemExitCleanupCalls calls;
    return calls;
}

bool path_is_below(const std::wstring& path, const std::wstring& folder) {
    const std::wstring inner = full_path(path);
    const std::wstring outer = full_path(folder);
    // With folder C:\app, C:\app\x is below it; C:\appdata fails the backslash test and C:\app
    // itself fails the length test.
    if (inner.empty() || outer.empty() || inner.size() <= outer.size() + 1) return false;
    return iequals(std::wstring_view(inner).substr(0, outer.size()), outer) && inner[outer.size()] == L'\\';
}

void run_exit_cleanup(const ExitCleanupInputs& in, ExitCleanupCalls& calls) {
    if (in.cancelled) {
        calls.remove_resume_entries(in.folders.cache);
        // The empty message with ERROR_INSTALL_USEREXIT tells the updater the run was cancelled.
        if (in.updaterConnected) calls.report_error(L"", ERROR_INSTALL_USEREXIT);
    }
    if (in.initialised) delete_run_folders(in);
    // Service deployment, goodbye, relaunch and old-updater removal all need the updater
    // connection.
    if (!in.updaterConnected) return;

    // The service goes in before the goodbye: the goodbye closes the pipe,
    // and a service failure reported after it would never reach the updater.
    if (in.installCompleted) deploy_service(in, calls);
    calls.disconnect();
    // The relaunch comes after the goodbye, once this run has closed the pipe.
    if (in.updaterAutoStart && !in.updaterCommandLine.empty()) calls.launch(in.updaterCommandLine);
    if (in.installCompleted) remove_old_updater(in, calls);
}
