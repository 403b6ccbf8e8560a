// The box's two countdowns: the one that presses the default button and the
// one that keeps the buttons disabled.
#include "dialog_template.h"
#include "text.h"
#include "ui_texts.h"

// The original caption is restored only if the countdown has already replaced it.
void CXDialogTemplate::StopCountdown() {
    if (!window_) return;
    KillTimer(window_, kCountdownTimer);
    if (countdownStarted_) SetDlgItemTextW(window_, defaultId_, countdownCaption_.c_str());
}

void CXDialogTemplate::OnTimer(UINT_PTR timer) {
    if (timer == kCountdownTimer) {
        if (autoPress_ > 0) {
            if (!countdownStarted_) {
                wchar_t caption[kBoxTextField] = {};
                GetDlgItemTextW(window_, defaultId_, caption, kBoxTextField);
                countdownCaption_ = caption;
                countdownStarted_ = true;
            }
            // For example, with autoPress_ at 3 the default button shows its caption with 3, then
            // 2, then 1. The next tick presses the button.
            SetDlgItemTextW(window_, defaultId_,
                            format(texts::kBoxCountdown, countdownCaption_.c_str(), autoPress_).c_str());
            --autoPress_;
        } else {
            KillTimer(window_, kCountdownTimer);
            // The high bit is kBoxTimedOut, and OnCommand keeps it in the result. DialogProc calls
            // StopCountdown first, which restores the caption.
            SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(defaultId_) | 0x80000000u, 0);
        }
    } else if (timer == kDisableTimer) {
        if (disable_ > 0) {
            // Each tick uses up one unit. The tick after the count reaches 0 enables the buttons,
            // and enables close only where IDCANCEL can act.
            --disable_;
            return;
        }
        KillTimer(window_, kDisableTimer);
        EnableButtons(true);
        if (hasCancel_ || okOnly_) SetCloseEnabled(true);
        SetWindowTextW(window_, title_.c_str());
        RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
}

void CXDialogTemplate::EnableButtons(bool enable) {
    for (int id = kFirstButtonId; id <= kLastButtonId; ++id)
        if (HWND control = GetDlgItem(window_, id); control && is_button(control))
            EnableWindow(control, enable);
}

void CXDialogTemplate::SetCloseEnabled(bool enable) {
    if (HMENU menu = GetSystemMenu(window_, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}
