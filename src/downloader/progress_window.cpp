// The progress window's procedure, the close sequence, the waits for the
// engine and the handlers of the other downloader messages.
#include <windows.h>

#include "diag_log.h"
#include "engine.h"
#include "failure_report.h"
#include "launch_state.h"
#include "privileges.h"
#include "progress_handlers.h"
#include "progress_window.h"
#include "resource.h"
#include "single_instance.h"
#include "switches.h"
#include "unique_handle.h"
#include "updater_link.h"
#include "url_location.h"
#include "wexception.h"
#include "window_failure.h"
#include "window_messages.h"
#include "downloader_texts.h"
#include "ipc_texts.h"

namespace {

// The menu command that closes the window.
constexpr WORD kExitCommand = 105;
// WM_DPICHANGED, newer than the Windows 7 headers.
constexpr UINT kDpiChangedMessage = 0x02E0;

// Both waits are in milliseconds. g_start_wait and g_finish_wait start from these values and go
// back to them when set_engine_waits is given 0.
constexpr DWORD kEngineFinishTimeout = 60000;
constexpr DWORD kEngineStartTimeout = 5000;

// While this is null, windows_shutting_down asks GetSystemMetrics(SM_SHUTTINGDOWN). While
// g_launcher is null, on_relaunch_elevated uses LaunchElevated.
bool (*g_shutting_down)() = nullptr;
DWORD g_start_wait = kEngineStartTimeout;
DWORD g_finish_wait = kEngineFinishTimeout;
ElevatedLauncher g_launcher = nullptr;

// Created once, for the life of the process (the window may be recreated by tests).
HBRUSH status_brush() {
    // The brush is made on the first WM_CTLCOLOR message and reused afterwards, so every later
    // call returns the same handle.
    static HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    return brush;
}

// Owns the small icon currently set on the window, so the icon stays alive as long as the window
// may draw it.
unique_hicon& small_icon() {
    static unique_hicon icon;
    return icon;
}

bool windows_shutting_down() {
    return g_shutting_down ? g_shutting_down() : GetSystemMetrics(SM_SHUTTINGDOWN) != 0;
}

// Major version 6 is Vista, the first version that has the ShutdownBlockReason calls.
bool vista_or_later() {
    return launch_state().osMajorVersion >= 6;
}

// Loads the application icon at the requested pixel size. If loading fails, the window keeps its
// current icon.
void set_small_icon(HWND window, int size) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    HICON icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON), IMAGE_ICON, size, size, 0));
    if (!icon) return;
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The reset comes after WM_SETICON so the old icon is freed only once the window has stopped
    // using it.
    small_icon().reset(icon);  // the previous icon is no longer in use
}

// The flag makes this a no-op after the first call and when no reason was registered. The
// completion, close and destroy paths can therefore all call it.
void release_shutdown_block() {
    UiState& ui = ui_state();
    if (!ui.shutdownBlock) return;
    ui.shutdownBlock = false;
    if (vista_or_later()) ShutdownBlockReasonDestroy(launch_state().progressWindow);
}

// closing is set before the wait so that a WM_CLOSE or WM_DESTROY arriving meanwhile does not
// start the sequence a second time. WM_CLOSE is posted to the main window only if the re-launch
// has not already destroyed it.
void close_sequence() {
    UiState& ui = ui_state();
    ui.closing = true;
    release_shutdown_block();
    wait_for_engine();
    if (!ui.mainWindowDestroyed) PostMessageW(launch_state().mainWindow, WM_CLOSE, 0, 0);
}

// Only while the engine is running the MSI or installing prerequisites. WM_CLOSE and
// WM_QUERYENDSESSION treat this as a run that must not be cut short.
bool in_uninterruptible_task() {
    IDownloadEngine* engine = download_engine();
    if (!engine) return false;
    LONG task = engine->CurrentTask();
    return task == kTaskRunMsi || task == kTaskInstallPrerequisites;
}

void on_start() {
    LaunchState& state = launch_state();
    UiState& ui = ui_state();
    DescriptionSource source = locate_description(state.currentInstallationUrl, state.executableFolder);
    ui.sourceKind = source.kind;
    // An FTP description source is rejected before anything is recorded or started.
    if (source.kind == kSourceFtpAddress) throw windows_error(texts::kBadInstallationUrl, 0);
    ui.descriptionLocation = source.location;
    diag_log(L"address: %s, description %s", state.currentInstallationUrl.c_str(), source.location.c_str());

    IDownloadEngine* engine = download_engine();
    if (!engine) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        throw windows_error(texts::kThreadStartFailed, GetLastError());
    }
    if (!engine->Start(source.kind, source.location))
        throw windows_error(texts::kThreadStartFailed, GetLastError());
    ui.engineLaunched = true;
    // The engine sets engineStarted once it is running. A timeout or a failed wait falls through
    // to the cleanup below.
    const DWORD result = WaitForSingleObject(ui.engineStarted.get(), g_start_wait);
    if (result == WAIT_OBJECT_0) return;
    // The error is captured before wait_for_engine, whose calls may overwrite the last error.
    const DWORD error = GetLastError();
    // A run that starts late must not work on behind the box and the exit
    // clean-up that deletes its folders.
    wait_for_engine();
    throw windows_error(result == WAIT_TIMEOUT ? texts::kThreadStartTimedOut : texts::kThreadStartFailed,
                        error);
}

// On success, WM_DL_START is posted so the run begins only after the updater link is connected. On
// failure, the throw carries the last error.
void on_connect_updater() {
    const LaunchState& state = launch_state();
    UpdaterConnectRequest request;
    request.updaterPath = state.updaterPath;
    request.updaterProcessId = state.updaterProcessId;
    request.sessionId = state.sessionId;
    request.productFolder = state.productFolder;
    request.pipeName = state.updaterPipeName;
    request.applicationIdOverride = state.applicationIdOverride;
    IUpdaterLink* link = updater_link();
    // With no link, the last error is set so that the thrown error still carries a code.
    if (!link) SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    if (link && link->Connect(request)) {
        PostMessageW(state.progressWindow, WM_DL_START, 0, 0);
        return;
    }
    throw windows_error(texts::kUpdaterConnectFailed, GetLastError());
}

void on_block_shutdown(HWND window) {
    if (!vista_or_later()) return;
    // shutdownBlock is set only when the reason was registered, so release_shutdown_block destroys
    // only a reason that exists.
    if (ShutdownBlockReasonCreate(window, ui_state().shutdownBlockReason.c_str()))
        ui_state().shutdownBlock = true;
}

void on_relaunch_elevated() {
    LaunchState& state = launch_state();
    IDownloadEngine* engine = download_engine();
    if (!state.arguments.empty()) state.arguments += L' ';
    // For example, arguments L"/x" and a cache folder L"C:\c" become L"/x /afterReboot=\"C:\c\"".
    // Without an engine, the quoted folder is empty.
    state.arguments += L"/afterReboot=\"" + (engine ? engine->CacheFolder() : std::wstring()) + L"\"";
    // The elevated copy ends at once if it still finds this copy's atom and
    // window: both go first. The loop ends only after the answer is shown.
    ReleaseInstanceAtom();
    UiState& ui = ui_state();
    // Set before DestroyWindow, so the close_sequence run by the progress window's WM_DESTROY does
    // not post WM_CLOSE to the destroyed main window. holdQuit keeps the loop running until the
    // code below finishes.
    ui.mainWindowDestroyed = true;
    ui.holdQuit = true;
    DestroyWindow(state.mainWindow);  // takes the progress window with it
    state.mainWindow = nullptr;
    state.progressWindow = nullptr;
    const ElevatedLauncher launch = g_launcher ? g_launcher : LaunchElevated;
    // A copy that a re-launch already started did not get the rights from it.
    if (state.relaunched ||
        launch(state.executablePath, relaunch_arguments(state.arguments), state.executableFolder) < 32) {
        if (engine) engine->ClearElevationRequired();
        ShowErrorBox(texts::kPrivilegesForRemoval, state.dpiX, state.dpiY);
    }
    ui.holdQuit = false;
    PostQuitMessage(0);
}

// The About box closes only on OK or Cancel, and passes that id to EndDialog.
INT_PTR CALLBACK about_proc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(window, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

INT_PTR handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LaunchState& state = launch_state();
    UiState& ui = ui_state();
    switch (message) {
        case WM_INITDIALOG:
            set_small_icon(window, GetSystemMetrics(SM_CXSMICON));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDM_ABOUT)
                DialogBoxParamW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)),
                                MAKEINTRESOURCEW(IDD_ABOUTBOX), window, about_proc, 0);
            else if (LOWORD(wParam) == kExitCommand)
                DestroyWindow(window);
            return FALSE;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORDLG:
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<INT_PTR>(status_brush());
        case WM_CLOSE:
            // During an uninterruptible task, the close is refused. In updater mode it is always
            // refused, otherwise only while Windows is not shutting down.
            if (in_uninterruptible_task() && (state.updaterMode || !windows_shutting_down())) return FALSE;
            if (!ui.closing) close_sequence();
            return FALSE;
        case WM_DESTROY:
            if (!ui.closing) close_sequence();
            return FALSE;
        case WM_QUERYENDSESSION: {
            // sessionEnding makes the failure handlers skip their boxes while the session ends.
            InterlockedExchange(&state.sessionEnding, 1);
            if (IDownloadEngine* engine = download_engine()) engine->RequestStop();
            BOOL allow = TRUE;
            // Only an updater-mode run inside the MSI or prerequisite task vetoes the shutdown.
            // Every other case lets it proceed after asking the engine to stop.
            if (state.updaterMode && in_uninterruptible_task()) {
                AbortSystemShutdownW(nullptr);
                allow = FALSE;
            }
            // A dialog procedure answers through DWLP_MSGRESULT.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, allow);
            return TRUE;
        }
        case WM_ENDSESSION:
            if (IDownloadEngine* engine = download_engine()) engine->RequestStop();
            return FALSE;
        case kDpiChangedMessage: {
            // The high word of wParam is the new vertical DPI. Only dpiY follows it, and the small
            // icon is reloaded at that DPI's size.
            const UINT dpi = HIWORD(wParam);
            state.dpiY = static_cast<float>(dpi);
            set_small_icon(window, small_icon_size(dpi));
            return FALSE;
        }
        case WM_DL_START:
            on_start();
            return FALSE;
        case WM_DL_STARTED:
            on_started(window);
            return FALSE;
        case WM_DL_PROGRESS:
            on_progress(window, wParam, lParam);
            return FALSE;
        case WM_DL_DOWNLOAD_FAILED:
            on_download_failed(wParam, lParam);
            return FALSE;
        case WM_DL_TASK_FAILED:
            on_task_failed(wParam, lParam);
            return FALSE;
        case WM_DL_COMPLETED:
            // The shutdown block is released before the wait, because the run is already complete.
            release_shutdown_block();
            stop_and_close();
            return FALSE;
        case WM_DL_HIDE_PROGRESS:
            if (IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
            return FALSE;
        case WM_DL_CONNECT_UPDATER:
            on_connect_updater();
            return FALSE;
        case WM_DL_BLOCK_SHUTDOWN:
            on_block_shutdown(window);
            return FALSE;
        case WM_DL_RELAUNCH_ELEVATED:
            on_relaunch_elevated();
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void wait_for_engine() {
    // The cancel request is always set; only a queued run is waited for.
    if (IDownloadEngine* engine = download_engine()) engine->RequestCancel();
    if (!StopEngine())
        diag_log(L"the run did not end within %lu ms", static_cast<unsigned long>(g_finish_wait));
}

void stop_and_close() {
    wait_for_engine();
    PostMessageW(launch_state().mainWindow, WM_CLOSE, 0, 0);
}

void set_shutting_down_probe(bool (*probe)()) {
    g_shutting_down = probe;
}

void set_engine_waits(DWORD startMs, DWORD finishMs) {
    // Zero means the default, so set_engine_waits(0, 0) restores 5000 and 60000.
    g_start_wait = startMs ? startMs : kEngineStartTimeout;
    g_finish_wait = finishMs ? finishMs : kEngineFinishTimeout;
}

void set_elevated_launcher(ElevatedLauncher launcher) {
    g_launcher = launcher;
}

bool StopEngine() {
    UiState& ui = ui_state();
    IDownloadEngine* engine = download_engine();
    // With no engine, or no queued run, there is nothing to wait for and the result is true.
    if (!engine || !ui.engineLaunched) return true;
    engine->RequestCancel();
    HANDLE finished = engine->FinishedEvent();
    // A run that has already outlived one full wait is only polled with 0 ms. For example, the
    // first call times out after 60000 ms and sets engineStuck, and later calls return false at
    // once. A null finished event counts as finished.
    if (finished && WaitForSingleObject(finished, ui.engineStuck ? 0 : g_finish_wait) != WAIT_OBJECT_0) {
        ui.engineStuck = true;
        return false;
    }
    ui.engineLaunched = false;
    ui.engineStuck = false;
    return true;
}

// Any exception from a handler is parked with park_window_failure and answered with FALSE, so none
// escapes into the dialog manager.
INT_PTR CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return handle(window, message, wParam, lParam);
    } catch (...) {
        park_window_failure();
        return FALSE;
    }
}
