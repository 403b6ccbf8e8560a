/*
 * Runs the process's single deployment engine. Initialize fills the run's start values, updater
 * names and cache folders, and registers the updater session hooks. Start queues RunTasks as a
 * long thread-pool work item, and RunTasks calls RunTask on the current task until a cancel, stop
 * or finish flag is set. Each task hands back its successor, which RunTask stores in the shared
 * run state, and any exception a task throws becomes the run's error text. At the end RunTasks
 * retires the transfer in flight, posts at most one outcome message to the progress window and
 * signals the finished event; Cleanup, run once, feeds a snapshot of the run to the exit clean-up.
 */
#include "Bootstrapper.h"

#include <shlwapi.h>

#include <new>
#include <utility>

#include "UpdaterSession.h"
#include "diag_log.h"
#include "exit_cleanup.h"
#include "file_ops.h"
#include "launch_state.h"
#include "resume_entries.h"
#include "settings.h"
#include "text.h"
#include "wexception.h"
#include "window_messages.h"
#include "engine_texts.h"
#include "tasks.h"
#include "updater_deployment.h"

namespace {

// True only in updater mode and only while the session's client has a pipe; UpdaterNotice, the
// installer progress hook and Cleanup test it before using the updater.
bool updater_pipe_open() {
    return launch_state().updaterMode && IPC::updater_session().Client().HasPipe();
}

}  // namespace

// A function-local static, so it is built on the first call and every caller gets the same engine,
// with its two events already created.
CBootstrapper& the_bootstrapper() {
    static CBootstrapper engine;
    return engine;
}

// Both events are manual-reset and start unsignalled, so each one stays signalled until it is
// reset explicitly; Start resets the finished event before every run.
CBootstrapper::CBootstrapper()
    : finishedEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      pipeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Until the description is parsed, the step total covers only the steps before it; RunTasks
    // sets the same value again at the start of every run.
    run_.description.totalSteps = kStepsBeforeDescription;
    run_.pipeEvent = pipeEvent_.get();
    // Tasks report their steps through this sink; UpdaterNotice may refuse a step, and the run is
    // then marked cancelled.
    run_.noticeSink = [this](std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                             std::uint64_t bytesDone, std::int32_t totalSteps, std::int32_t completedSteps,
                             bool prerequisite) {
        return UpdaterNotice(kind, text, bytesTotal, bytesDone, totalSteps, completedSteps, prerequisite);
    };
    // Tasks start a transfer through this hook; the result comes back later through the request
    // manager callbacks on the window thread.
    run_.startTransfer = [this](const std::wstring& url) { StartDownload(url); };
    InstallerReportHooks& reports = run_.installerReports;
    reports.setMainPackage = [](bool main) { IPC::updater_session().Client().SetMainPackage(main); };
    reports.setInstallerHandle = [](unsigned long installer) {
        IPC::updater_session().Client().SetInstallerHandle(installer);
    };
    reports.resetProgress = [] { IPC::updater_session().Client().ResetInstallerProgress(); };
    // Installer progress is dropped when no updater pipe is open.
    reports.progress = [](unsigned kind, unsigned long record) {
        if (updater_pipe_open()) IPC::updater_session().Client().ReportInstallerProgress(kind, record);
    };
}

CBootstrapper::~CBootstrapper() = default;

// Throws windows_error when the cache folders cannot be prepared, after storing the text and code
// in the run; otherwise it returns true, so a false result never comes from here.
bool CBootstrapper::Initialize(const EngineStartup& startup) {
    // Until it has run to its end the exit clean-up removes no folder.
    initialised_ = 0;
    RunStartValues& start = run_.start;
    start.progressWindow = startup.notificationWindow;
    // The caller's started event wins; otherwise the event already held is kept, and an owned
    // event is created only when there is none yet.
    if (startup.startedEvent) {
        startedEvent_ = startup.startedEvent;
    } else if (!startedEvent_) {
        ownedStartedEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        startedEvent_ = ownedStartedEvent_.get();
    }
    start.administratorMode = startup.administratorMode;
    start.elevated = startup.elevated;
    start.vistaOrLater = startup.vistaOrLater;
    start.updaterAutoStart = startup.updaterAutoStart;
    start.updaterService = startup.updaterService;
    start.lowIntegrity = startup.lowIntegrity;
    CacheFolders& folders = run_.folders;
    // Cleared so that folders from an earlier Initialize do not survive.
    folders = CacheFolders{};
    // Seeded with the folder of a run resumed after a reboot. When preparation leaves a different
    // cache folder, the run counts as fresh and its orphaned resume entries are removed below.
    folders.cache = startup.afterReboot;

    const DeploymentSettings& config = settings();
    FolderSettings folderSettings;
    folderSettings.administrator_mode = start.administratorMode;
    folderSettings.low_integrity = start.lowIntegrity;
    folderSettings.application = config.application;
    folderSettings.id = config.id;
    folderSettings.version = config.version;

    UpdaterNames& names = run_.names;
    // Example: with application "App" and id "X", the names are App.updater.exe, the service App_X
    // and App.service.exe.
    names.updaterFileName = config.application + L".updater.exe";
    names.serviceName = config.application + L"_" + config.id;
    names.serviceFileName = config.application + L".service.exe";
    names.serviceDisplayName = config.productName;
    names.serviceDescription = config.productName + texts::kServiceDescriptionSuffix;

    // Running the same setup again must not pull the files from under the
    // updater service that the earlier installation of this version runs.
    updaterFolderInUse_ = false;
    // prepare_cache_folders calls this with a candidate folder, and the answer is kept in
    // updaterFolderInUse_ for Cleanup. names refers into run_, so it outlives folderSettings.
    folderSettings.updater_folder_in_use = [this, &names](const std::wstring& folder) {
        updaterFolderInUse_ =
            updater_service_runs_from(names.serviceName, path_join(folder, names.serviceFileName));
        return updaterFolderInUse_;
    };

    OperationError error;
    // Tests substitute the environment through SetFolderEnvironment; otherwise the system
    // environment is used.
    FolderEnvironment& environment = folderEnvironment_ ? *folderEnvironment_ : system_folder_environment();
    const bool prepared = prepare_cache_folders(folderSettings, environment,
                                                PermissionReset(start.administratorMode), folders, error);
    // Set whenever an updater folder was chosen, even if preparation then failed, so run_.names
    // holds the executable paths for Cleanup.
    if (!folders.updater.empty()) {
        names.updaterExecutablePath = path_join(folders.updater, names.updaterFileName);
        names.serviceExecutablePath = path_join(folders.updater, names.serviceFileName);
    }
    if (!prepared) {
        run_.errorText = error.text;
        run_.errorCode = static_cast<LONG>(error.code);
        throw windows_error(error.text, error.code);
    }
    // A fresh run has just removed the cache folders of interrupted runs;
    // their resume entries go with them.
    if (folders.cache != startup.afterReboot)
        remove_orphaned_resume_entries(folders.base, config.application);

    // A refused notice marks the run cancelled, and the relaunch answer is kept for the run; these
    // hooks replace any set by an earlier Initialize.
    IPC::UpdaterEngineHooks hooks;
    hooks.noticeRefused = [this] { run_.cancelled = 1; };
    hooks.relaunchAnswered = [this](bool relaunch) { run_.relaunch = relaunch; };
    IPC::updater_session().SetEngineHooks(std::move(hooks));

    // Clearing cleanedUp_ lets Cleanup run again after a new Initialize. initialised_ is set last,
    // once every step above has succeeded.
    cleanedUp_ = false;
    initialised_ = 1;
    return true;
}

// Returns false when the work item cannot be queued; the finished event is then signalled so that
// a waiter does not hang.
bool CBootstrapper::Start(int sourceKind, const std::wstring& location) {
    run_.start.sourceKind = sourceKind;
    run_.start.descriptionLocation = location;
    // A finished event left signalled by the previous run would tell the
    // window that this run has already ended.
    ResetEvent(finishedEvent_.get());
    // WT_EXECUTELONGFUNCTION because RunTasks occupies its thread for the whole deployment.
    if (!QueueUserWorkItem(&CBootstrapper::RunTasksEntry, this, WT_EXECUTELONGFUNCTION)) {
        // SetEvent can overwrite the last error, so the queueing error is saved and restored for
        // the caller.
        const DWORD error = GetLastError();
        SetEvent(finishedEvent_.get());
        SetLastError(error);
        return false;
    }
    return true;
}

// Clears the texts and the shared flags so the next run starts from idle, with no leftover cancel,
// stop or finish.
void CBootstrapper::Reset() {
    run_.errorText.clear();
    run_.noticeText.clear();
    EngineRunState& run = engine_run_state();
    run.finished.exchange(0);
    run.cancelRequest.exchange(0);
    run.currentTask.exchange(kTaskIdle);
    run.stopRequest.exchange(0);
}

// The loop sees the flag at the top of its next turn and breaks; since cancelRequest is nonzero,
// no completed message is posted.
void CBootstrapper::RequestCancel() {
    EngineRunState& run = engine_run_state();
    run.cancelRequest.exchange(1);
    run.wake();
}

void CBootstrapper::RequestStop() {
    run_.request_stop();
}

LONG CBootstrapper::CurrentTask() const {
    return engine_run_state().currentTask.load();
}

// Copies for posting in a message's WPARAM, made by make_message_text; the header states they are
// null when memory runs out.
wchar_t* CBootstrapper::CopyErrorText() const {
    return make_message_text(run_.errorText);
}

wchar_t* CBootstrapper::CopyNoticeText() const {
    return make_message_text(run_.noticeText);
}

// The thread-pool entry point; self is the engine that Start passed in.
DWORD WINAPI CBootstrapper::RunTasksEntry(LPVOID self) {
    static_cast<CBootstrapper*>(self)->RunTasks();
    return 0;
}

// The idle task reaches the default case and leaves the result pending, so an idle turn changes
// nothing until a callback stores the next task.
void CBootstrapper::RunTask(LONG task) {
    TaskResult result = TaskResult::pending();
    if (task != kTaskIdle) diag_log(L"task %s", std::wstring(task_name(task)).c_str());
    switch (task) {
        case kTaskProcessResponse:
            result = task_process_response(run_);
            break;
        case kTaskDownloadVersionInfo:
            result = task_download_description(run_);
            break;
        case kTaskDownloadFile:
            result = task_download_file(run_, false);
            break;
        case kTaskReadXml:
            result = task_read_description(run_);
            break;
        case kTaskParseXml:
            result = task_parse_description(run_);
            break;
        case kTaskRunMsi:
            result = task_run_msi(run_);
            break;
        case kTaskExit:
            result = task_exit(run_);
            break;
        case kTaskDownloadPrerequisiteFile:
            result = task_download_file(run_, true);
            break;
        case kTaskInstallPrerequisites:
            result = task_install_prerequisites(run_);
            break;
        default:  // idle while a transfer is in flight
            break;
    }
    // A result can both name a next task and stop; the next task is stored first, then finished is
    // raised.
    if (result.next_task()) run_.set_task(*result.next_task());
    if (result.stops()) run_.raise_finished();
}

// Announces the start to the window and to the started event before any task runs, then resets the
// per-run counters and begins with the description download.
void CBootstrapper::RunTasks() {
    EngineRunState& run = engine_run_state();
    const HWND window = run_.start.progressWindow;
    PostMessageW(window, WM_DL_STARTED, 0, 0);
    if (startedEvent_) SetEvent(startedEvent_);
    PostMessageW(window, WM_DL_PROGRESS, 0, 0);

    {
        // Taken under the lock because window-thread callbacks compare against currentRequestId_;
        // 0 means no transfer, so late callbacks from an earlier run are ignored.
        std::lock_guard<std::mutex> guard(callbackLock_);
        currentRequestId_ = 0;
    }
    run_.bytesTotal = 0;
    run_.bytesDone = 0;
    run_.completedSteps = 0;
    run_.description.totalSteps = kStepsBeforeDescription;
    run.currentTask = kTaskDownloadVersionInfo;

    for (;;) {
        // Checked before every task; any one of the three flags ends the loop.
        if (run.cancelRequest.load() || run.finished.load() || run.stopRequest.load()) break;
        try {
            RunTask(run.currentTask.load());
        } catch (const wexception& failure) {
            const auto* withCode = dynamic_cast<const windows_error*>(&failure);
            run_.fail(failure.message(), withCode ? static_cast<LONG>(withCode->code()) : 0);
        } catch (const std::bad_alloc&) {
            run_.fail(texts::kNotEnoughMemory, ERROR_NOT_ENOUGH_MEMORY);
        } catch (...) {
            // Nothing may leave the work item: the run ends with a text.
            run_.fail(texts::kUnexpectedFailure, ERROR_INTERNAL_ERROR);
        }
        // After a finish, the pause is skipped and the loop exits at the top of the next turn.
        if (run.finished.load()) continue;
        // Sleeps for turnPause milliseconds, unless turnEvent is signalled first.
        WaitForSingleObject(run.turnEvent.get(), run_.start.turnPause);
    }

    // The transfer in flight (a cancel leaves one) is retired and its late
    // callbacks dropped before the texts are read: a callback on the window
    // thread could otherwise still write them, or report into the next run.
    RequestId inFlight = 0;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        inFlight = std::exchange(currentRequestId_, 0);
    }
    // currentRequestId_ is already 0 when the request is deleted outside the lock, so no callback
    // the deletion triggers finds a matching request.
    if (inFlight != 0) DeleteRequest(inFlight);

    // At most one outcome is posted, in this order of priority: elevation, error text, notice
    // text, then completion only if not cancelled. The text copy rides in WPARAM and the download
    // task in LPARAM.
    const LONG task = run_.downloadTask.load();
    if (run_.elevationRequired) {
        PostMessageW(window, WM_DL_RELAUNCH_ELEVATED, 0, 0);
    } else if (!run_.errorText.empty()) {
        PostMessageW(window, WM_DL_DOWNLOAD_FAILED, reinterpret_cast<WPARAM>(CopyErrorText()), task);
    } else if (!run_.noticeText.empty()) {
        PostMessageW(window, WM_DL_TASK_FAILED, reinterpret_cast<WPARAM>(CopyNoticeText()), task);
    } else if (run.cancelRequest.load() == 0) {
        PostMessageW(window, WM_DL_COMPLETED, 0, 0);
    }
    // Set after the posts, so anyone waiting on FinishedEvent finds the outcome message already
    // queued.
    SetEvent(finishedEvent_.get());
}

// Returns true without reporting when no updater pipe is open; the counts are cast to the client's
// wire types.
bool CBootstrapper::UpdaterNotice(std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                                  std::uint64_t bytesDone, std::int32_t totalSteps,
                                  std::int32_t completedSteps, bool prerequisite) {
    if (!updater_pipe_open()) return true;
    const bool goOn = IPC::updater_session().Client().UpdaterNotice(
        kind, text, static_cast<std::int64_t>(bytesTotal), static_cast<std::int64_t>(bytesDone),
        static_cast<std::uint32_t>(totalSteps), static_cast<std::uint32_t>(completedSteps), prerequisite);
    if (!goOn) run_.cancelled = 1;
    return goOn;
}

// Runs at most once per Initialize, because cleanedUp_ is set before any work is done.
void CBootstrapper::Cleanup() {
    if (cleanedUp_) return;
    cleanedUp_ = true;
    // A cancelled run does not resume after a reboot.
    if (run_.cancelled && initialised_ && !run_.folders.cache.empty()) run_.remove_resume_entries();
    // Hands run_exit_cleanup a snapshot of the run and the updater client, together with the
    // system calls it is to use.
    const IPC::UpdaterClient& updater = IPC::updater_session().Client();
    ExitCleanupInputs in;
    in.initialised = initialised_.load() != 0;
    in.cancelled = run_.cancelled.load() != 0;
    in.resumeEntry = run_.resumeEntry;
    in.elevationRequired = run_.elevationRequired;
    in.installCompleted = run_.installCompleted;
    in.enableAutomaticUpdates = run_.description.preferences.enableAutomaticUpdates;
    in.updaterConnected = updater_pipe_open();
    in.administratorMode = run_.start.administratorMode;
    in.updaterAutoStart = run_.start.updaterAutoStart;
    in.updaterService = run_.start.updaterService;
    in.updaterFolderInUse = updaterFolderInUse_;
    in.folders = run_.folders;
    in.id = settings().id;
    in.names = run_.names;
    in.installFolder = run_.installFolder;
    in.updaterCommandLine = run_.updaterCommandLine;
    in.updaterPath = updater.UpdaterPath();
    in.updaterProcessId = updater.UpdaterProcessId();
    in.updaterParentFolder = updater.UpdaterParentFolder();
    in.applicationId = updater.ApplicationId();
    run_exit_cleanup(in, system_exit_cleanup_calls());
}
