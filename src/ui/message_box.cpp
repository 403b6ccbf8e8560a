// The box's entry point, its modal loop, its dialog procedure and the set-up
// of the shown window.
#include "message_box.h"

#include <string>

#include "dialog_template.h"

namespace {

// 1500 becomes 10, while 999 and any value below 1000 pass unchanged.
int clamp_seconds(int seconds) {
    return seconds >= 1000 ? 10 : seconds;
}

bool windows_vista_or_later() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwMajorVersion >= 6;
}

// The system box takes no string ids: look them up first.
std::wstring resolve(HINSTANCE module, const wchar_t* value) {
    // A real string pointer is copied as is. For an id, LoadStringW with a buffer size of 0 writes
    // a pointer to the resource text, which is not null-terminated, so the returned length bounds
    // the copy. A missing string yields an empty text.
    if (!IS_INTRESOURCE(value)) return value;
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module ? module : GetModuleHandleW(nullptr),
                                   static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value)),
                                   reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace

bool is_button(HWND window) {
    wchar_t name[16] = {};
    // The class name is truncated to 15 characters, which is enough to match "Button".
    GetClassNameW(window, name, 16);
    return lstrcmpiW(name, L"Button") == 0;
}

int ShowMessageBox(const MessageBoxParams* params, HWND owner, const wchar_t* text, const wchar_t* caption,
                   UINT style) {
    if (!owner) {
        HWND active = GetActiveWindow();
        // Without an owner, the last active popup of the thread's active window becomes the owner.
        // That window is then disabled while the box runs and is used for centring.
        owner = active ? GetLastActivePopup(active) : nullptr;
    }
    // The system box is used only when both MB_ICONHAND and MB_SYSTEMMODAL are set. A null caption
    // stays null, so the system chooses the title.
    if ((style & MB_ICONHAND) && (style & MB_SYSTEMMODAL)) {
        const HINSTANCE module = params ? params->stringModule : nullptr;
        const std::wstring shownText = resolve(module, text);
        if (!caption) return MessageBoxW(owner, shownText.c_str(), nullptr, style);
        return MessageBoxW(owner, shownText.c_str(), resolve(module, caption).c_str(), style);
    }
    // The work is done on a copy, so clamping and the modern-look bit never touch the caller's
    // record.
    MessageBoxParams record = params ? *params : MessageBoxParams{};
    record.autoPressSeconds = clamp_seconds(record.autoPressSeconds);
    record.disableSeconds = clamp_seconds(record.disableSeconds);
    if (windows_vista_or_later()) record.options |= kBoxModernLook;

    CXDialogTemplate box(owner, text, caption, style, record);
    // The icon bits of the style select the sound.
    if (!(style & kBoxNoSound)) MessageBeep(style & MB_ICONMASK);
    return box.Run();
}

int CXDialogTemplate::Run() {
    unique_local_memory memory = BuildTemplate();
    // A template that cannot be built or locked ends the box as if Cancel were pressed, without
    // showing anything.
    if (!memory) return IDCANCEL;
    auto* dialog = static_cast<const DLGTEMPLATE*>(LocalLock(memory.get()));
    if (!dialog) return IDCANCEL;
    HWND window = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialog, owner_, DialogProc,
                                             reinterpret_cast<LPARAM>(this));
    // The error is read at once because LocalUnlock may overwrite it.
    const DWORD createError = GetLastError();
    LocalUnlock(memory.get());
    if (!window) {
        SetLastError(createError);  // the caller's reason, not the unlock's
        return -1;
    }
    // The owner is disabled only once the window exists, so a failed creation leaves it enabled.
    if (owner_) EnableWindow(owner_, FALSE);

    // Serves every window of this thread while the box is open.
    while (!done_) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A message sent from another thread may have ended the box
            // inside PeekMessageW; WaitMessage would not see its wake-up.
            if (!done_) WaitMessage();
            continue;
        }
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // the caller's loop must see it too
            break;
        }
        // Ctrl+C is caught before IsDialogMessageW, whichever window of the thread has focus.
        if (message.message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && message.wParam == 'C') {
            CopyToClipboard();
            continue;
        }
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The owner may have been destroyed while the box was open, and the box itself may already be
    // gone after WM_NCDESTROY.
    if (owner_ && IsWindow(owner_)) EnableWindow(owner_, TRUE);
    if (IsWindow(window)) DestroyWindow(window);
    // Clearing window_ makes a later StopCountdown do nothing.
    window_ = nullptr;
    return result_;
}

INT_PTR CALLBACK CXDialogTemplate::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The object pointer travels in lParam and is stored here. Messages that arrive before
        // WM_INITDIALOG find 0 and fall through to FALSE.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CXDialogTemplate*>(lParam)->OnInitDialog(window);
        // FALSE tells the dialog manager that focus was already set by OnInitDialog.
        return FALSE;
    }
    auto* box = reinterpret_cast<CXDialogTemplate*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!box) return FALSE;
    switch (message) {
        // Any click on the box or its frame stops the countdown, and the click still gets default
        // handling.
        case WM_LBUTTONDOWN:
        case WM_NCLBUTTONDOWN:
            box->StopCountdown();
            return FALSE;
        case WM_COMMAND:
            box->StopCountdown();
            return box->OnCommand(wParam) ? TRUE : FALSE;
        case WM_TIMER:
            box->OnTimer(wParam);
            return TRUE;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            return box->OnColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        case WM_ERASEBKGND:
            if (!box->brush_) return FALSE;
            {
                RECT client;
                GetClientRect(window, &client);
                FillRect(reinterpret_cast<HDC>(wParam), &client, box->brush_.get());
            }
            // DWLP_MSGRESULT TRUE tells the dialog manager that the background is already painted.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_DPICHANGED:
            // HIWORD(wParam) carries the new vertical DPI.
            if (box->icon_) box->ReloadIcon(icon_size_for(HIWORD(wParam)));
            return TRUE;
        case WM_NCDESTROY:
            // Destroyed from outside (its owner went away): the loop must end.
            box->done_ = true;
            return FALSE;
    }
    return FALSE;
}

void CXDialogTemplate::OnInitDialog(HWND window) {
    window_ = window;
    HFONT font = font_.get();
    if (params_.windowDpi != params_.layoutDpi) {
        LOGFONTW face = messageFace_;
        // For example, an lfHeight of -16 with windowDpi 144 and layoutDpi 96 becomes -24. If
        // creating the scaled font fails, the unscaled font is kept.
        face.lfHeight = static_cast<LONG>(face.lfHeight * params_.windowDpi / params_.layoutDpi);
        dpiFont_.reset(CreateFontIndirectW(&face));
        if (dpiFont_) font = dpiFont_.get();
    }
    auto set_font = [font](HWND control) {
        if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    };
    set_font(GetDlgItem(window, textId_));
    for (int id = kFirstButtonId; id <= kLastButtonId; ++id) {
        HWND control = GetDlgItem(window, id);
        if (!control) continue;
        set_font(control);
        // While a disable countdown is set, the buttons in the id range start disabled and are
        // enabled again by OnTimer.
        if (disable_ != 0 && is_button(control)) EnableWindow(control, FALSE);
    }
    if (disable_ != 0) SetCloseEnabled(false);
    set_font(GetDlgItem(window, kIdHelpButton));
    if (HWND check = GetDlgItem(window, kIdBoxCheckBox)) {
        set_font(check);
        SendMessageW(check, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    if (HWND line = GetDlgItem(window, kIdBoxHyperlink)) {
        set_font(line);
        const int length = GetWindowTextLengthW(line);
        std::wstring target(static_cast<size_t>(length) + 1, L'\0');
        // The buffer holds the text plus its terminator and is trimmed to the count actually
        // copied. The link's target is set from this text before Attach, as Attach requires.
        target.resize(static_cast<size_t>(GetWindowTextW(line, target.data(), length + 1)));
        link_.SetTarget(target.c_str());
        CHyperLink::Attach(&link_, line);
    }
    set_font(GetDlgItem(window, kIdReportButton));
    if (HWND button = GetDlgItem(window, defaultId_)) SetFocus(button);
    // With neither Cancel nor OK-only, IDCANCEL does nothing in OnCommand, so the close item is
    // greyed to match.
    if (!hasCancel_ && !okOnly_) SetCloseEnabled(false);

    if (icon_) {
        if (params_.windowDpi != params_.layoutDpi)
            ReloadIcon(icon_size_for(static_cast<int>(params_.windowDpi)));
        if (HWND control = GetDlgItem(window, kIdBoxIcon))
            iconPrevious_ = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(IconProc)));
    }
    if (style_ & MB_TOPMOST) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (style_ & MB_SETFOREGROUND) SetForegroundWindow(window);

    RECT box;
    GetWindowRect(window, &box);
    const int width = box.right - box.left, height = box.bottom - box.top;
    constexpr UINT kMoveOnly = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    // An explicit position wins. Otherwise the box is centred on its owner: an owner spanning 100
    // to 500 with a box 200 wide gives a left edge of 200.
    if (params_.x != 0 || params_.y != 0) {
        SetWindowPos(window, nullptr, params_.x, params_.y, 0, 0, kMoveOnly);
    } else if (owner_) {
        RECT owner;
        if (GetWindowRect(owner_, &owner))
            SetWindowPos(window, nullptr, (owner.left + owner.right) / 2 - width / 2,
                         (owner.top + owner.bottom) / 2 - height / 2, 0, 0, kMoveOnly);
    }
    // Each countdown timer starts only for a count of 1 or more.
    if (autoPress_ >= 1) SetTimer(window, kCountdownTimer, kTimerPeriod, nullptr);
    if (disable_ >= 1) SetTimer(window, kDisableTimer, kTimerPeriod, nullptr);
    SetForegroundWindow(window);
}

INT_PTR CXDialogTemplate::OnColor(UINT message, HDC dc, HWND control) {
    if (!brush_) return FALSE;
    const auto brush = reinterpret_cast<INT_PTR>(brush_.get());
    // Buttons receive only the brush; their colours are not set.
    if (message == WM_CTLCOLORBTN) return brush;
    const int id = GetDlgCtrlID(control);
    SetBkColor(dc,
               params_.backgroundColor == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : params_.backgroundColor);
    // Text colours are set only when a background brush exists. When this is the link line, the
    // hyperlink's ParentProc wraps the dialog procedure and sets its own colour afterwards.
    if (id == kIdBoxHyperlink)
        SetTextColor(dc, RGB(0, 0, 255));
    else
        SetTextColor(dc,
                     params_.textColor == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : params_.textColor);
    if (id == textId_ || id == kIdBoxCheckBox || id == kIdBoxHyperlink) return brush;
    // Other static controls, such as the icon, get default handling.
    return FALSE;
}
