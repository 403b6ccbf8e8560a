// "InstallPrerequisites": runs the prerequisites' setup.exe from the cache
// and decides from its exit code, its SetupCompleted message on the
// downloader pipe and its RunOnce value whether the prerequisites are done,
// failed, or wait for a reboot.
#include <shlwapi.h>

#include "PipeListener.h"
#include "diag_log.h"
#include "engine_texts.h"
#include "launch_state.h"
#include "module_path.h"
#include "resume_entries.h"
#include "settings.h"
#include "tasks.h"
#include "text.h"
#include "unique_handle.h"
#include "wexception.h"

namespace {

constexpr DWORD kListenerThreadWaitMs = 20000;
constexpr std::size_t kSetupCommandCapacity = 1024;
constexpr DWORD kSetupCancelled = ERROR_INSTALL_USEREXIT;  // 1602

// What the step undoes whatever its outcome: the companion file goes, the
// listener stops and its thread is gone before the step returns.
class SetupSession {
public:
    SetupSession(std::wstring companion, HANDLE pipeEvent)
        : companion_(std::move(companion)), listener_(settings().componentCodes, pipeEvent) {}
    SetupSession(const SetupSession&) = delete;
    SetupSession& operator=(const SetupSession&) = delete;
    ~SetupSession() {
        if (PathFileExistsW(companion_.c_str())) {
            SetFileAttributesW(companion_.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(companion_.c_str());
        }
        if (listening_) {
            listener_.StopListener();
            listener_.ReleaseThread(kListenerThreadWaitMs);
        }
    }

    bool start_listener(RunContext& run) {
        std::wstring text;
        DWORD code = 0;
        if (!listener_.StartListener(text, code)) {
            run.errorText = text;
            run.errorCode = static_cast<LONG>(code);
            return false;
        }
        listening_ = true;
        return true;
    }

private:
    std::wstring companion_;
    IPC::PipeListener listener_;
    bool listening_ = false;
};

void set_failure(RunContext& run, const wchar_t* stem, DWORD code) {
    run.errorText = with_error_code(stem, code);
    run.errorCode = static_cast<LONG>(code);
}

bool file_missing(RunContext& run, const std::wstring& path) {
    if (PathFileExistsW(path.c_str())) return false;
    run.errorCode = static_cast<LONG>(GetLastError());
    run.errorText = format(texts::kPrerequisiteFileMissing, path.c_str());
    return true;
}

// Starts setup.exe minimised, without arguments and without inherited
// handles. The program is named apart from its command line: the cache
// folder may contain spaces, and an unquoted path would let Windows try
// "C:\ProgramData\Sample.exe" first.
bool start_setup(const std::wstring& setup, PROCESS_INFORMATION& process) {
    const std::wstring command = L"\"" + setup + L"\"";
    if (command.size() >= kSetupCommandCapacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    diag_log(L"prerequisite command line: %s", command.c_str());
    wchar_t buffer[kSetupCommandCapacity] = {};
    command.copy(buffer, command.size());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_MINIMIZE;
    return CreateProcessW(setup.c_str(), buffer, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                          nullptr, &startup, &process) != FALSE;
}

// setup.exe asked for a reboot: its own entry is replaced by ours, which
// starts this program again with the cache folder, and the run stops.
void continue_after_reboot(RunContext& run, DWORD setupProcessId) {
    delete_setup_reboot_entry(setupProcessId);
    if (write_resume_entry(ResumeKind::bootstrapper, module_path(), launch_state().silentMode,
                           run.folders.cache))
        run.resumeEntry = true;
    run.request_stop();
    run.errorText.clear();
}

bool install_prerequisites(RunContext& run) {
    const std::wstring folder = run.folders.cache + run.description.prerequisitesSetupFolder;
    const std::wstring setup = folder + L"\\setup.exe";
    SetupSession session(folder + L"\\sc.exe", run.pipeEvent);
    if (file_missing(run, setup) || file_missing(run, folder + L"\\sc.exe")) return false;
    if (!session.start_listener(run)) return false;
    // A signal left from an earlier run in this process is not this setup's.
    if (run.pipeEvent) ResetEvent(run.pipeEvent);
    if (!run.send_notice(IPC::kNoticeInstallStepStarts, setup, 0, 0, true)) return false;

    PROCESS_INFORMATION started{};
    if (!start_setup(setup, started)) {
        set_failure(run, texts::kRunSetupStem, GetLastError());
        return false;
    }
    const unique_kernel_handle process(started.hProcess);
    const unique_kernel_handle thread(started.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        set_failure(run, texts::kWaitSetupStem, GetLastError());
        return false;
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) {
        set_failure(run, texts::kSetupExitCodeStem, GetLastError());
        return false;
    }
    diag_log(L"prerequisite exit code %lu", exitCode);
    if (exitCode != 0) {
        // setup.exe has shown its own failure; 3010 (reboot) is no exception.
        run.errorCode = 0;
        run.errorText.clear();
        if (exitCode == kSetupCancelled) run.cancelled = 1;
        return false;
    }
    switch (run.pipeEvent ? WaitForSingleObject(run.pipeEvent, 0) : WAIT_TIMEOUT) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_TIMEOUT:
            if (!setup_reboot_entry_present(started.dwProcessId)) return true;
            continue_after_reboot(run, started.dwProcessId);
            return false;
        default:
            set_failure(run, texts::kSetupSignalStem, GetLastError());
            return false;
    }
}

}  // namespace

TaskResult task_install_prerequisites(RunContext& run) {
    ++run.completedSteps;
    run.downloadTask = kTaskInstallPrerequisites;
    if (!install_prerequisites(run)) run.raise_finished();
    run.send_notice(IPC::kNoticeInstallStepDone, L"", 0, 0, true);
    return TaskResult::next(kTaskDownloadFile);
}
