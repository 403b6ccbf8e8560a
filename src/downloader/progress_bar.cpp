// What the progress window shows of a run: the bar (marquee until a total
// is known), the taskbar button and the status line.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include "launch_state.h"
#include "progress_handlers.h"
#include "progress_window.h"
#include "resource.h"
#include "settings.h"
#include "text.h"

namespace {

// Returns null when the dialog has no bar control, and every caller checks for that before sending
// to it.
HWND bar_of(HWND window) {
    return GetDlgItem(window, IDC_PROGRESS_BAR);
}

// Rewrites the style only when the marquee bit is missing, and drops PBS_SMOOTH at the same time.
// barMode is set to marquee even without a bar, so on_progress does not call this again until a
// known total has switched the mode to determinate.
void set_marquee(HWND window) {
    HWND bar = bar_of(window);
    if (bar) {
        LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
        if ((style & PBS_MARQUEE) == 0)
            SetWindowLongPtrW(bar, GWL_STYLE, (style & ~PBS_SMOOTH) | PBS_MARQUEE);
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
    }
    ui_state().barMode = BarMode::marquee;
}

}  // namespace

void on_started(HWND window) {
    if (iequals(settings().visible, L"false")) return;
    set_marquee(window);
    SetDlgItemTextW(window, IDC_STATUS_TEXT, L"-");
    UpdateWindow(window);
}

void on_progress(HWND window, WPARAM wParam, LPARAM lParam) {
    // wParam's low 32 bits are the unsigned count done. lParam goes through LONG, so a negative
    // total stays negative and takes the unknown branch below, the same as 0.
    const unsigned long done = static_cast<unsigned long>(static_cast<DWORD>(wParam));
    const long total = static_cast<long>(static_cast<LONG>(lParam));
    LaunchState& state = launch_state();
    UiState& ui = ui_state();
    HWND bar = bar_of(window);
    ITaskbarList3* taskbar = state.taskbarAvailable ? state.taskbar : nullptr;
    if (total > 0) {
        if (bar) {
            // The marquee is stopped and the style changed only on the first known total after
            // marquee or none mode. Later messages only move the range and position.
            if (ui.barMode != BarMode::determinate) {
                SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
                LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
                SetWindowLongPtrW(bar, GWL_STYLE, (style & ~PBS_MARQUEE) | PBS_SMOOTH);
            }
            // A new file brings a new total: the range follows it.
            if (ui.barMode != BarMode::determinate || ui.barTotal != total)
                SendMessageW(bar, PBM_SETRANGE32, 0, total);
            SendMessageW(bar, PBM_SETPOS, done, 0);
        }
        // The mode and total are recorded even without a bar, so a later message compares against
        // the last total that was seen.
        ui.barMode = BarMode::determinate;
        ui.barTotal = total;
        if (taskbar) {
            taskbar->SetProgressState(window, TBPF_NORMAL);
            // The taskbar button shows done out of total. For example, 250 of 1000 fills a quarter
            // of the button.
            taskbar->SetProgressValue(window, done, static_cast<ULONGLONG>(total));
        }
    } else {
        // With an unknown total, the bar returns to the marquee only once per switch, while the
        // taskbar is set to indeterminate on every such message.
        if (ui.barMode != BarMode::marquee) set_marquee(window);
        if (taskbar) taskbar->SetProgressState(window, TBPF_INDETERMINATE);
    }
    // The status line is rebuilt on each message from the settings' progress text, whatever mode
    // the bar is in.
    SetDlgItemTextW(window, IDC_STATUS_TEXT, progress_line(settings().progressText, done, total).c_str());
}
