// A run that failed: the next installation address first, then the box
// and the updater's report, then the close.
#include <windows.h>

#include <memory>

#include "diag_log.h"
#include "engine.h"
#include "failure_report.h"
#include "launch_state.h"
#include "progress_handlers.h"
#include "progress_window.h"
#include "settings.h"
#include "text.h"
#include "updater_link.h"
#include "window_messages.h"
#include "downloader_texts.h"

namespace {

// Fail-over to the next non-empty alternative URL; false when there is none.
bool fail_over() {
    LaunchState& state = launch_state();
    for (auto it = state.alternativeUrls.begin(); it != state.alternativeUrls.end(); ++it) {
        if (it->empty()) continue;
        state.currentInstallationUrl = *it;
        diag_log(L"fail-over to %s", it->c_str());
        state.alternativeUrls.erase(it);
        // A run that does not end is never joined by a second one.
        if (!StopEngine()) return false;
        if (IDownloadEngine* engine = download_engine()) engine->Reset();
        PostMessageW(state.progressWindow, WM_DL_START, 0, 0);
        return true;
    }
    return false;
}

// A failure of these tasks may be the address's fault: the next one is tried.
bool fail_over_task(LPARAM task) {
    return task == kTaskProcessResponse || task == kTaskDownloadVersionInfo || task == kTaskDownloadFile ||
           task == kTaskDownloadPrerequisiteFile;
}

}  // namespace

void on_download_failed(WPARAM wParam, LPARAM lParam) {
    std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(wParam));
    const std::wstring task(task_name(lParam));
    if (fail_over_task(lParam) && fail_over()) return;

    const std::wstring message = text ? format(texts::kFailureWithTask, text.get(), task.c_str())
                                      : format(texts::kUnknownFailureWithTask, task.c_str());
    text.reset();
    const LaunchState& state = launch_state();
    wait_for_engine();  // the box shows once the run has ended
    if (IUpdaterLink* link = updater_link()) link->SendFailure(message, 0);
    if (!state.sessionEnding) {
        if (state.customError) {
            IDownloadEngine* engine = download_engine();
            ShowCustomErrorBox(settings().customErrorText, settings().customErrorLink,
                               engine ? engine->ErrorCode() : 0, state.dpiX, state.dpiY);
        } else {
            ShowErrorBox(message, state.dpiX, state.dpiY);
        }
    }
    stop_and_close();
}

void on_task_failed(WPARAM wParam, LPARAM lParam) {
    std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(wParam));
    // An unreachable server (the notice of any download task) or a missing
    // product tries the next address first; the notice shows after the last.
    if (fail_over_task(lParam) && fail_over()) return;
    const std::wstring message = text ? std::wstring(text.get()) : std::wstring();
    text.reset();
    const LaunchState& state = launch_state();
    wait_for_engine();
    if (IUpdaterLink* link = updater_link()) link->SendFailure(message, 0);
    if (!state.sessionEnding) ShowWarningBox(message, state.dpiX, state.dpiY);
    stop_and_close();
}
