#include "Bootstrapper.h"

#include <shlwapi.h>

#include <cstring>
#include <new>

#include "UpdaterSession.h"
#include "file_ops.h"
#include "launch_state.h"
#include "settings.h"
#include "text.h"
#include "wexception.h"
#include "window_messages.h"
#include "engine_texts.h"
#include "tasks.h"

namespace {

wchar_t* copy_text(const std::wstring& text) {
    auto* block = new (std::nothrow) wchar_t[text.size() + 1];
    if (!block) return nullptr;
    std::memset(block, 0, (text.size() + 1) * sizeof(wchar_t));
    text.copy(block, text.size());
    return block;
}

bool updater_pipe_open() {
    return launch_state().updaterMode && IPC::updater_session().Client().HasPipe();
}

}  // namespace

CBootstrapper& the_bootstrapper() {
    static CBootstrapper engine;
    return engine;
}

CBootstrapper::CBootstrapper() : m_finishedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_run.description.totalSteps = kStepsBeforeDescription;
    m_run.noticeSink = [this](std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                              std::uint64_t bytesDone, std::int32_t totalSteps, std::int32_t completedSteps,
                              bool prerequisite) {
        return UpdaterNotice(kind, text, bytesTotal, bytesDone, totalSteps, completedSteps, prerequisite);
    };
    m_run.startTransfer = [this](const std::wstring& url) { StartDownload(url); };
}

CBootstrapper::~CBootstrapper() {
    if (m_finishedEvent) CloseHandle(m_finishedEvent);
    if (m_ownsStartedEvent && m_startedEvent) CloseHandle(m_startedEvent);
}

bool CBootstrapper::Initialize(const EngineStartup& startup) {
    RunStartValues& start = m_run.start;
    start.progressWindow = startup.notificationWindow;
    if (startup.startedEvent) {
        m_startedEvent = startup.startedEvent;
    } else if (!m_startedEvent) {
        m_startedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_ownsStartedEvent = true;
    }
    start.administratorMode = startup.administratorMode;
    start.elevated = startup.elevated;
    start.vistaOrLater = startup.vistaOrLater;
    start.updaterAutoStart = startup.updaterAutoStart;
    start.updaterService = startup.updaterService;
    start.lowIntegrity = startup.lowIntegrity;
    CacheFolders& folders = m_run.folders;
    folders = CacheFolders{};
    folders.cache = startup.afterReboot;

    const DeploymentSettings& config = settings();
    FolderSettings folderSettings;
    folderSettings.administrator_mode = start.administratorMode;
    folderSettings.low_integrity = start.lowIntegrity;
    folderSettings.application = config.application;
    folderSettings.id = config.id;
    folderSettings.version = config.version;

    UpdaterNames& names = m_run.names;
    names.updaterFileName = config.application + L".updater.exe";
    names.serviceName = config.application + L"_" + config.id;
    names.serviceFileName = config.application + L".service.exe";
    names.serviceDisplayName = config.productName;
    names.serviceDescription = config.productName + texts::kServiceDescriptionSuffix;

    OperationError error;
    FolderEnvironment& environment = m_folderEnvironment ? *m_folderEnvironment : system_folder_environment();
    const bool prepared = prepare_cache_folders(folderSettings, environment,
                                                PermissionReset(start.administratorMode), folders, error);
    if (!folders.updater.empty()) {
        names.updaterExecutablePath = path_join(folders.updater, names.updaterFileName);
        names.serviceExecutablePath = path_join(folders.updater, names.serviceFileName);
    }
    if (!prepared) {
        m_run.errorText = error.text;
        m_run.errorCode = static_cast<LONG>(error.code);
        throw windows_error(error.text, error.code);
    }

    IPC::UpdaterEngineHooks hooks;
    hooks.noticeRefused = [this] { m_cancelled = 1; };
    hooks.relaunchAnswered = [this](bool relaunch) { m_relaunch = relaunch; };
    IPC::updater_session().SetEngineHooks(std::move(hooks));

    m_cleanedUp = false;
    m_initialised = 1;
    return true;
}

bool CBootstrapper::Start(int sourceKind, const std::wstring& location) {
    m_run.start.sourceKind = sourceKind;
    m_run.start.descriptionLocation = location;
    // A finished event left signalled by the previous run would tell the
    // window that this run has already ended.
    ResetEvent(m_finishedEvent);
    if (!QueueUserWorkItem(&CBootstrapper::RunTasksEntry, this, WT_EXECUTELONGFUNCTION)) {
        const DWORD error = GetLastError();
        SetEvent(m_finishedEvent);
        SetLastError(error);
        return false;
    }
    return true;
}

void CBootstrapper::Reset() {
    m_run.errorText.clear();
    m_run.noticeText.clear();
    EngineRunState& run = engine_run_state();
    run.finished.exchange(0);
    run.cancelRequest.exchange(0);
    run.currentTask.exchange(kTaskIdle);
    run.stopRequest.exchange(0);
}

void CBootstrapper::RequestCancel() {
    engine_run_state().cancelRequest.exchange(1);
}

void CBootstrapper::RequestStop() {
    EngineRunState& run = engine_run_state();
    if (run.stopRequest.load() == 0) run.stopRequest.exchange(1);
}

LONG CBootstrapper::CurrentTask() const {
    return engine_run_state().currentTask.load();
}

wchar_t* CBootstrapper::CopyErrorText() const {
    return copy_text(m_run.errorText);
}

wchar_t* CBootstrapper::CopyNoticeText() const {
    return copy_text(m_run.noticeText);
}

DWORD WINAPI CBootstrapper::RunTasksEntry(LPVOID self) {
    static_cast<CBootstrapper*>(self)->RunTasks();
    return 0;
}

void CBootstrapper::RunTask(LONG task) {
    TaskResult result = TaskResult::pending();
    switch (task) {
        case kTaskProcessResponse:
            result = task_process_response(m_run);
            break;
        case kTaskDownloadVersionInfo:
            result = task_download_description(m_run);
            break;
        case kTaskDownloadFile:
            result = task_download_file(m_run, false);
            break;
        case kTaskReadXml:
            result = task_read_description(m_run);
            break;
        case kTaskParseXml:
            result = task_parse_description(m_run);
            break;
        case kTaskRunMsi:
            result = task_run_msi(m_run);
            break;
        case kTaskExit:
            result = task_exit(m_run);
            break;
        case kTaskDownloadPrerequisiteFile:
            result = task_download_file(m_run, true);
            break;
        case kTaskInstallPrerequisites:
            result = task_install_prerequisites(m_run);
            break;
        default:  // idle while a transfer is in flight
            break;
    }
    if (result.next_task()) m_run.set_task(*result.next_task());
    if (result.stops()) m_run.raise_finished();
}

void CBootstrapper::RunTasks() {
    EngineRunState& run = engine_run_state();
    const HWND window = m_run.start.progressWindow;
    PostMessageW(window, WM_DL_STARTED, 0, 0);
    if (m_startedEvent) SetEvent(m_startedEvent);
    PostMessageW(window, WM_DL_PROGRESS, 0, 0);

    m_currentRequestId = 0;
    m_run.bytesTotal = 0;
    m_run.bytesDone = 0;
    m_run.completedSteps = 0;
    m_run.description.totalSteps = kStepsBeforeDescription;
    run.currentTask = kTaskDownloadVersionInfo;

    for (;;) {
        if (run.cancelRequest.load() || run.finished.load() || run.stopRequest.load()) break;
        try {
            RunTask(run.currentTask.load());
        } catch (const wexception& failure) {
            const auto* withCode = dynamic_cast<const windows_error*>(&failure);
            m_run.fail(failure.message(), withCode ? static_cast<LONG>(withCode->code()) : 0);
        } catch (const std::bad_alloc&) {
            m_run.fail(texts::kNotEnoughMemory, ERROR_NOT_ENOUGH_MEMORY);
        }
        if (run.finished.load()) continue;
        Sleep(m_run.start.turnPause);
    }

    const LONG task = m_run.downloadTask.load();
    if (m_elevationRequired) {
        PostMessageW(window, WM_DL_RELAUNCH_ELEVATED, 0, 0);
    } else if (!m_run.errorText.empty()) {
        if (m_currentRequestId != 0) DeleteRequest(m_currentRequestId);
        PostMessageW(window, WM_DL_DOWNLOAD_FAILED, reinterpret_cast<WPARAM>(CopyErrorText()), task);
    } else if (!m_run.noticeText.empty()) {
        if (m_currentRequestId != 0) DeleteRequest(m_currentRequestId);
        PostMessageW(window, WM_DL_TASK_FAILED, reinterpret_cast<WPARAM>(CopyNoticeText()), task);
    } else if (run.cancelRequest.load() == 0) {
        PostMessageW(window, WM_DL_COMPLETED, 0, 0);
    } else if (m_currentRequestId != 0) {
        // A transfer still in flight would otherwise report into the next run.
        DeleteRequest(m_currentRequestId);
    }
    SetEvent(m_finishedEvent);
}

bool CBootstrapper::UpdaterNotice(std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                                  std::uint64_t bytesDone, std::int32_t totalSteps,
                                  std::int32_t completedSteps, bool prerequisite) {
    if (!updater_pipe_open()) return true;
    const bool goOn = IPC::updater_session().Client().UpdaterNotice(
        kind, text, static_cast<std::int64_t>(bytesTotal), static_cast<std::int64_t>(bytesDone),
        static_cast<std::uint32_t>(totalSteps), static_cast<std::uint32_t>(completedSteps), prerequisite);
    if (!goOn) m_cancelled = 1;
    return goOn;
}

void CBootstrapper::Cleanup() {
    if (m_cleanedUp) return;
    m_cleanedUp = true;
    const bool withPipe = updater_pipe_open();
    if (m_cancelled && withPipe) IPC::updater_session().Client().ReportError(L"", ERROR_INSTALL_USEREXIT);
    const CacheFolders& folders = m_run.folders;
    if (m_initialised) {
        if (!folders.cache.empty() && PathIsDirectoryW(folders.cache.c_str()) && !m_resumeEntry &&
            !m_elevationRequired)
            delete_folder_tree(folders.cache);
        if (!folders.updater.empty() && PathIsDirectoryW(folders.updater.c_str()) && !m_resumeEntry &&
            !m_elevationRequired && !m_installCompleted) {
            delete_folder_tree(folders.updater);
            const std::wstring idFolder = folders.application + L"\\" + settings().id;
            if (PathIsDirectoryEmptyW(idFolder.c_str())) RemoveDirectoryW(idFolder.c_str());
            if (PathIsDirectoryEmptyW(folders.application.c_str()))
                RemoveDirectoryW(folders.application.c_str());
        }
    }
    if (withPipe) IPC::updater_session().Client().DisconnectFromUpdater();
}
