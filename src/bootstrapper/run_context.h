#pragma once
// What the tasks of one deployment run work on: the folders, the read
// description, the counters, the start values, the error text and code and
// the notice sink. The engine owns one and hands it to each task; a task is
// a function over it (tasks.h).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Protocol.h"
#include "description.h"
#include "engine.h"
#include "folders.h"
#include "operation_error.h"
#include "resume_entries.h"
#include "unique_handle.h"
#include "xml_document.h"

// Run state shared between the window thread, the task loop and the copy
// routines. Every value is read and written atomically.
struct EngineRunState {
    std::atomic<LONG> currentTask{0};
    std::atomic<LONG> cancelRequest{0};
    std::atomic<LONG> finished{0};
    std::atomic<LONG> stopRequest{0};
    // Signalled when a next task is set, or a cancel or stop is asked for:
    // the loop's pause between turns is an upper bound, not a fixed cost.
    unique_kernel_handle turnEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    void wake() const { SetEvent(turnEvent.get()); }
};
EngineRunState& engine_run_state();

inline constexpr wchar_t kDescriptionFileName[] = L"version_info.xml";

// Steps a run counts before the description gives its own total.
inline constexpr std::int32_t kStepsBeforeDescription = 5;

// The longest pause between turns of the task loop, in milliseconds: a turn
// starts sooner when the next task is set.
inline constexpr DWORD kTurnPause = 500;

// Start values of the engine, fixed by Initialize and Start.
struct RunStartValues {
    HWND progressWindow = nullptr;  // receives WM_DL_*
    bool administratorMode = false;
    bool elevated = false;
    bool vistaOrLater = false;
    bool lowIntegrity = false;
    bool updaterAutoStart = false;
    bool updaterService = false;
    int sourceKind = kSourceNone;
    std::wstring descriptionLocation;  // full path or URL of version_info.xml
    DWORD turnPause = kTurnPause;
};

// Names of the updater program and its service.
struct UpdaterNames {
    std::wstring updaterFileName;
    std::wstring serviceName;
    std::wstring serviceFileName;
    std::wstring serviceDisplayName;
    std::wstring serviceDescription;
    std::wstring updaterExecutablePath;
    std::wstring serviceExecutablePath;
};

// Sends one notice to the updater; false when the updater refused it.
using NoticeSink = std::function<bool(std::uint32_t kind, const std::wstring& text, std::uint64_t bytesTotal,
                                      std::uint64_t bytesDone, std::int32_t totalSteps,
                                      std::int32_t completedSteps, bool prerequisite)>;
// Starts the transfer of url; its end arrives through the request callbacks.
using TransferStarter = std::function<void(const std::wstring& url)>;

// Where an in-process installer run reports to the updater: the run's
// state and each installer message. Unset members do nothing.
struct InstallerReportHooks {
    std::function<void(bool mainPackage)> setMainPackage;
    std::function<void(unsigned long installer)> setInstallerHandle;
    std::function<void()> resetProgress;
    std::function<void(unsigned kind, unsigned long record)> progress;
};

struct RunContext {
    RunStartValues start;
    UpdaterNames names;
    CacheFolders folders;

    xml::CXmlDocument document;
    // Read from version_info.xml: lists, strings, preference flags and the
    // step and byte totals.
    DescriptionState description;
    std::string responseBody;  // body of the finished transfer

    // The task that started the transfer or copy in flight.
    std::atomic<LONG> downloadTask{0};
    // Written by the data callback (window thread) and the copy routines
    // (task thread); transfers and copies never overlap.
    std::atomic<std::uint64_t> bytesDone{0};
    std::atomic<std::uint64_t> bytesTotal{0};
    std::atomic<std::int32_t> completedSteps{0};
    bool copyCompleted = false;  // the copy in progress has reported its end
    std::uint32_t fileIndex = 0;
    std::uint32_t prerequisiteIndex = 0;

    std::wstring errorText;   // reported as a failure
    std::wstring noticeText;  // reported as a notice
    std::atomic<LONG> errorCode{0};
    // The engine's flags the installation reads and sets; the end of the
    // run and the exit clean-up read them.
    // The user or the updater cancelled: set by a refused notice and by a
    // setup or installer that reports 1602.
    std::atomic<LONG> cancelled{0};
    std::atomic<bool> relaunch{false};  // start the closed host applications again
    std::atomic<bool> elevationRequired{false};
    bool resumeEntry = false;         // a resume entry was written and not removed
    bool installCompleted = false;    // installed and the manifest written
    std::wstring installFolder;       // where the manifest was written
    std::wstring updaterCommandLine;  // registered under Run, or empty
    unsigned long installer = 0;      // open installer handle of an in-process run

    NoticeSink noticeSink;
    TransferStarter startTransfer;
    InstallerReportHooks installerReports;

    // Manual reset, owned by the engine: the prerequisites setup reported
    // SetupCompleted on the downloader pipe (set by a listener thread).
    HANDLE pipeEvent = nullptr;

    // Raises the finished flag: the loop ends after this turn.
    void raise_finished();
    void set_task(TaskId task);
    // Raises the stop-request flag unless it is already set: the run ends
    // without a failure (a reboot is pending, Windows shuts down).
    void request_stop();
    // Sets the error text and code and raises the finished flag.
    void fail(const std::wstring& text, LONG code);
    void fail(const OperationError& error) { fail(error.text, static_cast<LONG>(error.code)); }
    // Fails with text and keeps the code of an earlier failure.
    void fail(const std::wstring& text) { fail(text, errorCode.load()); }
    // Fails with the text of a Win32 call: stem with its with_error_code ending.
    void fail_win32(const std::wstring& stem, DWORD code);

    // Sends a notice with the run's step totals.
    bool send_notice(std::uint32_t kind, const std::wstring& text, std::uint64_t total, std::uint64_t done,
                     bool prerequisite);
    // Sends a notice with the run's counters (none for the reading and
    // install-step kinds); raises the finished flag when refused.
    bool notice(std::uint32_t kind, const std::wstring& text, bool prerequisite);
    void post_progress() const;
    // The resume entry of this run (own path, silent flag, cache folder);
    // sets the resume-entry flag when written.
    bool write_resume_entry(ResumeKind kind);
    // Removes the downloader-kind entries of the cache folder and clears
    // the resume-entry flag.
    void remove_resume_entries();
    std::wstring description_path() const;
    bool copies() const {
        return start.sourceKind == kSourceLocalFolder || start.sourceKind == kSourceNetworkShare;
    }
};
