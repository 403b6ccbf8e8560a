// What the box does with its commands: the buttons, help, the end of the
// modal loop and the copy of its texts to the clipboard (Ctrl+C).
#include <cstring>
#include <string>

#include "dialog_template.h"
#include "ui_texts.h"

namespace {

constexpr WPARAM kCloseCommand = 8;  // IDCLOSE: swallowed
constexpr UINT kHelpPartialKey = 0x0105;
constexpr int kClipboardLimit = 8192;

}  // namespace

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
