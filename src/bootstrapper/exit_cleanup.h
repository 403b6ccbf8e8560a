#pragma once
// The end of the process: the run's folders go unless a later run or the
// installed product needs them, and in updater mode the updater hears the
// goodbye, the new updater starts, the updater service is installed anew and
// the old updater's folder is removed once that updater has ended.
#include <string>

#include <windows.h>

#include "folders.h"
#include "run_context.h"

// What the clean-up decides on, gathered from the engine, the settings and
// the updater conversation.
struct ExitCleanupInputs {
    bool initialised = false;
    bool cancelled = false;
    bool resumeEntry = false;
    bool elevationRequired = false;
    bool installCompleted = false;
    bool enableAutomaticUpdates = false;
    bool updaterConnected = false;  // updater mode with an open pipe
    bool administratorMode = false;
    bool updaterAutoStart = false;
    bool updaterService = false;  // started by the updater service
    // The updater folder was kept at start because the service runs from it.
    bool updaterFolderInUse = false;
    CacheFolders folders;
    std::wstring id;  // `id` setting
    UpdaterNames names;
    std::wstring installFolder;
    std::wstring updaterCommandLine;
    // The updater that started this run.
    std::wstring updaterPath;
    DWORD updaterProcessId = 0;
    std::wstring updaterParentFolder;
    std::wstring applicationId;
};

// What the clean-up asks of the system and the updater; tests record it.
class ExitCleanupCalls {
public:
    virtual ~ExitCleanupCalls() = default;
    virtual void remove_resume_entries(const std::wstring& cacheFolder) = 0;
    virtual void report_error(const std::wstring& message, DWORD code) = 0;
    virtual void disconnect() = 0;
    virtual bool launch(const std::wstring& commandLine) = 0;
    virtual DWORD stop_and_delete_service(const std::wstring& name) = 0;
    virtual DWORD create_service(const std::wstring& name, const std::wstring& displayName,
                                 const std::wstring& description, const std::wstring& commandLine) = 0;
    virtual DWORD start_service(const std::wstring& name) = 0;
    // A process running fileName with processId (any id when 0) in this session.
    virtual bool is_process_running(const std::wstring& fileName, DWORD processId) = 0;
    virtual void sleep(DWORD milliseconds) = 0;
};

// The real updater conversation, service manager, launcher and clock.
ExitCleanupCalls& system_exit_cleanup_calls();

// Runs the clean-up once. Folder deletions that fail are ignored; service
// failures go to the updater and do not stop the clean-up.
void run_exit_cleanup(const ExitCleanupInputs& in, ExitCleanupCalls& calls);

// True when path lies below folder (compared without regard to case, after
// "." and ".." are resolved): the folders the clean-up may delete.
bool path_is_below(const std::wstring& path, const std::wstring& folder);
