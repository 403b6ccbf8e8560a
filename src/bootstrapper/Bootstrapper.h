#pragma once
// The deployment engine: one object that runs a deployment as a chain of
// tasks on a thread-pool thread. Downloads are started by the task loop and
// finish on the window thread through the request manager's callbacks,
// which hand the result back by storing the next task.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine.h"
#include "folders.h"
#include "http_request_manager.h"
#include "run_context.h"
#include "unique_handle.h"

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
    HANDLE FinishedEvent() const override { return finishedEvent_.get(); }
    LONG ErrorCode() const override { return run_.errorCode; }
    bool ElevationRequired() const override { return run_.elevationRequired; }
    void ClearElevationRequired() override { run_.elevationRequired = false; }
    std::wstring CacheFolder() const override { return run_.folders.cache; }
    void Cleanup() override;

    // The task loop; runs once per Start on its work-item thread.
    void RunTasks();

    void SetErrorText(const std::wstring& text) { run_.errorText = text; }
    const std::wstring& ErrorText() const { return run_.errorText; }
    const std::wstring& NoticeText() const { return run_.noticeText; }
    // Heap copies for a posted message; null when out of memory.
    wchar_t* CopyErrorText() const;
    wchar_t* CopyNoticeText() const;

    // Reports a step to the updater in updater mode; false when the updater
    // refused it (the cancelled flag is then set).
    bool UpdaterNotice(std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                       std::uint64_t bytesDone, std::int32_t totalSteps, std::int32_t completedSteps,
                       bool prerequisite);

    bool Cancelled() const { return run_.cancelled.load() != 0; }
    bool InstallCompleted() const { return run_.installCompleted; }
    const std::wstring& InstallFolder() const { return run_.installFolder; }
    const CacheFolders& Folders() const { return run_.folders; }
    const UpdaterNames& Names() const { return run_.names; }
    const DescriptionState& Description() const { return run_.description; }

    // The pause between turns of the task loop; tests shorten it.
    void SetTurnPause(DWORD milliseconds) { run_.start.turnPause = milliseconds; }

    // Where the base folder is chosen; tests point it into a temporary folder.
    void SetFolderEnvironment(FolderEnvironment* environment) { folderEnvironment_ = environment; }

protected:
    void OnResponseReceived(FCHttpRequest& request) override;
    void OnRequestFinished(FCHttpRequest& request) override;
    void OnDataReceived(FCHttpRequest& request, int byteCount) override;

private:
    static DWORD WINAPI RunTasksEntry(LPVOID self);
    // Runs one task and applies what it hands back.
    void RunTask(LONG task);
    void StartDownload(const std::wstring& url);
    // The callbacks' work, run under callbackLock_ for the current request only.
    void ResponseReceived(FCHttpRequest& request);
    void RequestFinished(FCHttpRequest& request);
    void DataReceived(FCHttpRequest& request, int byteCount);
    // Runs one callback's work when the request is the run's transfer in
    // flight; a failure it throws ends the run with a text.
    template <typename Work>
    void Callback(FCHttpRequest& request, Work&& work);

    RunContext run_;
    unique_kernel_handle finishedEvent_;
    HANDLE startedEvent_ = nullptr;  // the window's, or ownedStartedEvent_
    unique_kernel_handle ownedStartedEvent_;
    // The run's transfer in flight; 0 once the run has ended. callbackLock_
    // guards it and serialises the callbacks (window thread) with the start
    // and the end of a transfer on the task loop's thread.
    RequestId currentRequestId_ = 0;
    std::mutex callbackLock_;

    std::atomic<LONG> initialised_{0};
    bool cleanedUp_ = false;
    // The updater folder of this version was kept at start: the installed
    // updater service runs from it.
    bool updaterFolderInUse_ = false;
    // Set by the downloader pipe's SetupCompleted; handed to the run as
    // run_.pipeEvent.
    unique_kernel_handle pipeEvent_;

    FolderEnvironment* folderEnvironment_ = nullptr;
};

// The one engine of the process.
CBootstrapper& the_bootstrapper();
