#pragma once
// The deployment engine: one object that runs a deployment as a chain of
// tasks on a thread-pool thread. Downloads are started by the task loop and
// finish on the window thread through the request manager's callbacks,
// which hand the result back by storing the next task.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "engine.h"
#include "folders.h"
#include "http_request_manager.h"
#include "run_context.h"

class CBootstrapper : public FCHttpRequestManager, public IDownloadEngine {
public:
    CBootstrapper();
    ~CBootstrapper() override;

    // IDownloadEngine.
    bool Initialize(const EngineStartup& startup) override;
    bool Start(int sourceKind, const std::wstring& location) override;
    void Reset() override;
    void RequestCancel() override;
    void RequestStop() override;
    LONG CurrentTask() const override;
    HANDLE FinishedEvent() const override { return m_finishedEvent; }
    LONG ErrorCode() const override { return m_run.errorCode; }
    bool ElevationRequired() const override { return m_elevationRequired; }
    void ClearElevationRequired() override { m_elevationRequired = false; }
    std::wstring CacheFolder() const override { return m_run.folders.cache; }
    void Cleanup() override;

    // The task loop; runs once per Start on its work-item thread.
    void RunTasks();

    void SetErrorText(const std::wstring& text) { m_run.errorText = text; }
    const std::wstring& ErrorText() const { return m_run.errorText; }
    const std::wstring& NoticeText() const { return m_run.noticeText; }
    // Heap copies for a posted message; null when out of memory.
    wchar_t* CopyErrorText() const;
    wchar_t* CopyNoticeText() const;

    // Reports a step to the updater in updater mode; false when the updater
    // refused it (the cancelled flag is then set).
    bool UpdaterNotice(std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                       std::uint64_t bytesDone, std::int32_t totalSteps, std::int32_t completedSteps,
                       bool prerequisite);

    bool Cancelled() const { return m_cancelled.load() != 0; }
    const CacheFolders& Folders() const { return m_run.folders; }
    const DescriptionState& Description() const { return m_run.description; }

    // The pause between turns of the task loop; tests shorten it.
    void SetTurnPause(DWORD milliseconds) { m_run.start.turnPause = milliseconds; }

    // Where the base folder is chosen; tests point it into a temporary folder.
    void SetFolderEnvironment(FolderEnvironment* environment) { m_folderEnvironment = environment; }

protected:
    void OnResponseReceived(FCHttpRequest& request) override;
    void OnRequestFinished(FCHttpRequest& request) override;
    void OnDataReceived(FCHttpRequest& request, int byteCount) override;

private:
    static DWORD WINAPI RunTasksEntry(LPVOID self);
    // Runs one task and applies what it hands back.
    void RunTask(LONG task);
    void StartDownload(const std::wstring& url);

    RunContext m_run;
    HANDLE m_finishedEvent = nullptr;
    HANDLE m_startedEvent = nullptr;
    bool m_ownsStartedEvent = false;
    RequestId m_currentRequestId = 0;

    std::atomic<LONG> m_initialised{0};
    std::atomic<LONG> m_cancelled{0};
    std::atomic<bool> m_relaunch{false};
    bool m_resumeEntry = false;
    std::atomic<bool> m_elevationRequired{false};
    bool m_installCompleted = false;
    bool m_cleanedUp = false;

    FolderEnvironment* m_folderEnvironment = nullptr;
};

// The one engine of the process.
CBootstrapper& the_bootstrapper();
