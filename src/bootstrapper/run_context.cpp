/*
 * One EngineRunState, created on first use, holds the flags and the wake event for every
 * RunContext. The methods here set those flags and signal the event so that the task loop's next
 * turn starts early. A failure stores its text and code and then raises the finished flag. Notices
 * pass through noticeSink with the byte and step counters, and a refusal ends the run. The
 * resume-entry methods wrap those in resume_entries.cpp and keep resumeEntry in step with them.
 */
#include "run_context.h"

#include "diag_log.h"
#include "error_suffix.h"
#include "launch_state.h"
#include "text.h"
#include "window_messages.h"

EngineRunState& engine_run_state() {
    // A function-local static is initialised once, even when first reached from several threads.
    static EngineRunState state;
    return state;
}

void RunContext::raise_finished() {
    engine_run_state().finished.exchange(1);
}

void RunContext::set_task(TaskId task) {
    EngineRunState& state = engine_run_state();
    // The task is stored before the wake, so the loop that wakes reads the new task.
    state.currentTask.exchange(task);
    // Idle waits for a transfer; anything else is work for the next turn.
    if (task != kTaskIdle) state.wake();
}

void RunContext::request_stop() {
    EngineRunState& state = engine_run_state();
    if (state.stopRequest.load() == 0) state.stopRequest.exchange(1);
    // The wake is sent even when the flag was already set.
    state.wake();
}

void RunContext::fail(const std::wstring& text, LONG code) {
    diag_log(L"failure: %s (code %ld)", text.c_str(), code);
    // Text and code are stored before the finished flag is raised.
    errorText = text;
    errorCode = code;
    raise_finished();
}

void RunContext::fail_win32(const std::wstring& stem, DWORD code) {
    fail(with_error_code(stem, code), static_cast<LONG>(code));
}

bool RunContext::send_notice(std::uint32_t kind, const std::wstring& text, std::uint64_t total,
                             std::uint64_t done, bool prerequisite) {
    return noticeSink(kind, text, total, done, description.totalSteps, completedSteps.load(), prerequisite);
}

bool RunContext::notice(std::uint32_t kind, const std::wstring& text, bool prerequisite) {
    // Reading-description and install-step-done notices carry zero byte counters.
    const bool counters = kind != IPC::kNoticeReadingDescription && kind != IPC::kNoticeInstallStepDone;
    if (send_notice(kind, text, counters ? bytesTotal.load() : 0, counters ? bytesDone.load() : 0,
                    prerequisite))
        return true;
    raise_finished();
    return false;
}

void RunContext::post_progress() const {
    // Both counters are cut to 32 bits to fit the message parameters.
    PostMessageW(start.progressWindow, WM_DL_PROGRESS,
                 static_cast<WPARAM>(static_cast<DWORD>(bytesDone.load())),
                 static_cast<LPARAM>(static_cast<DWORD>(bytesTotal.load())));
}

std::wstring RunContext::description_path() const {
    return folders.cache + L"\\" + kDescriptionFileName;
}

bool RunContext::write_resume_entry(ResumeKind kind) {
    wchar_t ownPath[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, ownPath, MAX_PATH);
    // A length of MAX_PATH means the path was cut short; in that case no entry is written.
    if (length == 0 || length >= MAX_PATH) return false;
    if (!::write_resume_entry(kind, ownPath, launch_state().silentMode, folders.cache)) return false;
    resumeEntry = true;
    return true;
}

void RunContext::remove_resume_entries() {
    // The flag is cleared whether or not any entry is found.
    resumeEntry = false;
    ::remove_resume_entries(folders.cache);
}
