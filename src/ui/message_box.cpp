#include "message_box.h"

#include <cstring>
#include <string>

#include "dialog_template.h"
#include "text.h"
#include "ui_texts.h"

namespace {

constexpr UINT_PTR kCountdownTimer = 1;
constexpr UINT_PTR kDisableTimer = 2;
constexpr UINT kTimerPeriod = 1000;
constexpr int kFirstButtonId = 1;
constexpr int kLastButtonId = 26;
constexpr WPARAM kCloseCommand = 8;  // IDCLOSE: swallowed
constexpr UINT kHelpPartialKey = 0x0105;
constexpr int kClipboardLimit = 8192;

int clamp_seconds(int seconds) {
    return seconds >= 1000 ? 10 : seconds;
}

// Icon edge for a monitor DPI.
int icon_size_for(int dpi) {
    if (dpi >= 192) return 64;
    if (dpi >= 168) return 56;
    if (dpi >= 144) return 48;
    if (dpi >= 120) return 40;
    return 32;
}

bool is_button(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return lstrcmpiW(name, L"Button") == 0;
}

bool windows_vista_or_later() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwMajorVersion >= 6;
}

// The system box takes no string ids: look them up first.
std::wstring resolve(HINSTANCE module, const wchar_t* value) {
    if (!IS_INTRESOURCE(value)) return value;
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module ? module : GetModuleHandleW(nullptr),
                                   static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value)),
                                   reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace

int ShowMessageBox(const MessageBoxParams* params, HWND owner, const wchar_t* text, const wchar_t* caption,
                   UINT style) {
    if (!owner) {
        HWND active = GetActiveWindow();
        owner = active ? GetLastActivePopup(active) : nullptr;
    }
    if ((style & MB_ICONHAND) && (style & MB_SYSTEMMODAL)) {
        const HINSTANCE module = params ? params->stringModule : nullptr;
        const std::wstring shownText = resolve(module, text);
        if (!caption) return MessageBoxW(owner, shownText.c_str(), nullptr, style);
        return MessageBoxW(owner, shownText.c_str(), resolve(module, caption).c_str(), style);
    }
    MessageBoxParams record = params ? *params : MessageBoxParams{};
    record.autoPressSeconds = clamp_seconds(record.autoPressSeconds);
    record.disableSeconds = clamp_seconds(record.disableSeconds);
    if (windows_vista_or_later()) record.options |= kBoxModernLook;

    CXDialogTemplate box(owner, text, caption, style, record);
    if (!(style & kBoxNoSound)) MessageBeep(style & MB_ICONMASK);
    return box.Run();
}

int CXDialogTemplate::Run() {
    unique_local_memory memory = BuildTemplate();
    if (!memory) return IDCANCEL;
    auto* dialog = static_cast<const DLGTEMPLATE*>(LocalLock(memory.get()));
    if (!dialog) return IDCANCEL;
    HWND window = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialog, owner_, DialogProc,
                                             reinterpret_cast<LPARAM>(this));
    LocalUnlock(memory.get());
    if (!window) return -1;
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
        if (message.message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && message.wParam == 'C') {
            CopyToClipboard();
            continue;
        }
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (owner_ && IsWindow(owner_)) EnableWindow(owner_, TRUE);
    if (IsWindow(window)) DestroyWindow(window);
    window_ = nullptr;
    return result_;
}

INT_PTR CALLBACK CXDialogTemplate::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CXDialogTemplate*>(lParam)->OnInitDialog(window);
        return FALSE;
    }
    auto* box = reinterpret_cast<CXDialogTemplate*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!box) return FALSE;
    switch (message) {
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
            SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_DPICHANGED:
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
        target.resize(static_cast<size_t>(GetWindowTextW(line, target.data(), length + 1)));
        link_.SetTarget(target.c_str());
        CHyperLink::Attach(&link_, line);
    }
    set_font(GetDlgItem(window, kIdReportButton));
    if (HWND button = GetDlgItem(window, defaultId_)) SetFocus(button);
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
    if (params_.x != 0 || params_.y != 0) {
        SetWindowPos(window, nullptr, params_.x, params_.y, 0, 0, kMoveOnly);
    } else if (owner_) {
        RECT owner;
        if (GetWindowRect(owner_, &owner))
            SetWindowPos(window, nullptr, (owner.left + owner.right) / 2 - width / 2,
                         (owner.top + owner.bottom) / 2 - height / 2, 0, 0, kMoveOnly);
    }
    if (autoPress_ >= 1) SetTimer(window, kCountdownTimer, kTimerPeriod, nullptr);
    if (disable_ >= 1) SetTimer(window, kDisableTimer, kTimerPeriod, nullptr);
    SetForegroundWindow(window);
}

LRESULT CALLBACK CXDialogTemplate::IconProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* box = reinterpret_cast<CXDialogTemplate*>(GetWindowLongPtrW(GetParent(window), DWLP_USER));
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (box && box->icon_) {
            int width = 0, height = 0;
            ICONINFO info{};
            if (GetIconInfo(box->icon_, &info)) {
                const unique_hbitmap color(info.hbmColor), mask(info.hbmMask);
                BITMAP bitmap{};
                if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap)) {
                    width = bitmap.bmWidth;
                    height = info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
                }
            }
            if (width > 0)
                DrawIconEx(dc, 0, 0, box->icon_, width, height, 0, nullptr, DI_NORMAL);
            else
                DrawIcon(dc, 0, 0, box->icon_);
        }
        EndPaint(window, &paint);
        return 0;
    }
    // The static's own clean-up still runs; everything else is ignored.
    if (message == WM_NCDESTROY && box && box->iconPrevious_)
        return CallWindowProcW(box->iconPrevious_, window, message, wParam, lParam);
    return 0;
}

void CXDialogTemplate::ReloadIcon(int size) {
    bool shared = false;
    HICON icon = LoadIconAt(size, shared);
    if (!icon) return;  // keep the one shown
    KeepIcon(icon, shared);
    if (window_)
        if (HWND control = GetDlgItem(window_, kIdBoxIcon)) InvalidateRect(control, nullptr, TRUE);
}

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
            SetDlgItemTextW(window_, defaultId_,
                            format(texts::kBoxCountdown, countdownCaption_.c_str(), autoPress_).c_str());
            --autoPress_;
        } else {
            KillTimer(window_, kCountdownTimer);
            SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(defaultId_) | 0x80000000u, 0);
        }
    } else if (timer == kDisableTimer) {
        if (disable_ > 0) {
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

bool CXDialogTemplate::OnCommand(WPARAM command) {
    switch (command) {
        case kIdReportButton:
            if (params_.reportCallback) params_.reportCallback(text_.c_str(), params_.reportData);
            return true;
        case IDCANCEL:
            if (hasCancel_)
                End(IDCANCEL);
            else if (okOnly_)
                End(IDOK);
            return true;
        case kCloseCommand:
            return true;
        case kIdHelpButton:
            OpenHelp();
            return true;
    }
    // Clicks and other notifications of the check box and the link line
    // (a double click on the link sends one) never end the box.
    if (LOWORD(command) == kIdBoxCheckBox || LOWORD(command) == kIdBoxHyperlink) return true;
    int result = static_cast<int>(command);
    if (IsDlgButtonChecked(window_, kIdBoxCheckBox) == BST_CHECKED)
        result |= static_cast<int>(under_ == Under::dontAskAgain ? kBoxDontAskAgain : kBoxDontShowAgain);
    End(result);
    return true;
}

INT_PTR CXDialogTemplate::OnColor(UINT message, HDC dc, HWND control) {
    if (!brush_) return FALSE;
    const auto brush = reinterpret_cast<INT_PTR>(brush_.get());
    if (message == WM_CTLCOLORBTN) return brush;
    const int id = GetDlgCtrlID(control);
    SetBkColor(dc,
               params_.backgroundColor == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : params_.backgroundColor);
    if (id == kIdBoxHyperlink)
        SetTextColor(dc, RGB(0, 0, 255));
    else
        SetTextColor(dc,
                     params_.textColor == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : params_.textColor);
    if (id == textId_ || id == kIdBoxCheckBox || id == kIdBoxHyperlink) return brush;
    return FALSE;
}

void CXDialogTemplate::OpenHelp() const {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring file(path, length);
    const size_t dot = file.rfind(L'.');
    if (dot != std::wstring::npos) file.resize(dot);
    file += texts::kBoxHelpExtension;
    if (params_.helpContextId)
        WinHelpW(window_, file.c_str(), HELP_CONTEXT, params_.helpContextId);
    else
        WinHelpW(window_, file.c_str(), kHelpPartialKey, 0);
}

void CXDialogTemplate::End(int result) {
    result_ = result;
    done_ = true;
    PostMessageW(window_, WM_NULL, 0, 0);  // wakes WaitMessage when this came by SendMessage
}

void CXDialogTemplate::CopyToClipboard() const {
    std::wstring copy;
    const std::wstring rule = std::wstring(texts::kBoxClipboardRule) + L"\r\n";
    wchar_t part[4001] = {};
    copy += rule;
    GetWindowTextW(window_, part, 1001);
    copy += part;
    copy += L"\r\n" + rule;
    part[0] = 0;
    GetDlgItemTextW(window_, kIdBoxText, part, 4001);
    copy += part;
    copy += L"\r\n" + rule;
    for (HWND child = GetWindow(window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!is_button(child)) continue;
        wchar_t caption[200] = {};
        GetWindowTextW(child, caption, 200);
        for (const wchar_t* c = caption; *c; ++c)
            if (*c != L'&') copy += *c;
        copy += L"   ";
    }
    copy += L"\r\n" + rule;
    if (copy.size() > kClipboardLimit - 1) copy.resize(kClipboardLimit - 1);

    const size_t bytes = (copy.size() + 1) * sizeof(wchar_t);
    unique_global_memory block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!block) return;
    if (void* memory = GlobalLock(block.get())) {
        memcpy(memory, copy.c_str(), bytes);
        GlobalUnlock(block.get());
    }
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block.get())) (void)block.release();  // the clipboard owns it now
    CloseClipboard();
}
