/*
 * Turns a failure into what the user and the updater see. current_failure reads the exception in
 * flight into a Failure of text and code. ReportFailure marks the taskbar button as failed at half
 * progress, sends the failure to the updater link when one is installed and, unless the session is
 * ending, shows either the configured custom error with its link or the composed text with its
 * code. Every box goes through show, which fills a MessageBoxRequest and hands it to the installed
 * presenter or to show_message_box.
 */
#include "failure_report.h"

#include <windows.h>
#include <shobjidl.h>

#include <memory>

#include "diag_log.h"
#include "launch_state.h"
#include "message_box.h"
#include "resource.h"
#include "settings.h"
#include "text.h"
#include "updater_link.h"
#include "wexception.h"
#include "downloader_texts.h"

namespace {

// Null means show_message_box is used; it changes only through set_message_box_presenter.
MessageBoxPresenter g_presenter = nullptr;

HWND box_owner() {
    const LaunchState& state = launch_state();
    return state.progressWindow ? state.progressWindow : state.mainWindow;
}

void show(std::wstring text, BoxIcon icon, UINT iconId, std::wstring link, float dpiX, float dpiY) {
    // Every box passes through here, so the empty-text rule holds for all of them; the skipped
    // text is not logged either.
    if (is_empty_value(text)) return;
    diag_log(L"box shown: %s", text.c_str());
    MessageBoxRequest request;
    request.owner = box_owner();
    request.text = std::move(text);
    request.caption = settings().productName;
    request.icon = icon;
    request.iconId = iconId;
    request.link = std::move(link);
    request.layoutDpi = dpiX;
    request.windowDpi = dpiY;
    (g_presenter ? g_presenter : show_message_box)(request);
}

}  // namespace

std::wstring compose_failure_text(std::wstring_view text, DWORD code) {
    // The code is appended only when there is a text, a nonzero code and no "Error:" already in
    // the text; with text L"Copy failed\r\n" and code 5, the trailing line break is cut before
    // with_hex_error_code adds the code.
    if (!text.empty() && code != 0 && text.find(L"Error:") == std::wstring_view::npos) {
        std::wstring out(text);
        // The size > 2 test keeps a text that is only "\r\n" from being cut to nothing.
        if (out.size() > 2 && out.ends_with(L"\r\n")) out.resize(out.size() - 2);
        return with_hex_error_code(out, code);
    }
    if (!text.empty()) return std::wstring(text);
    // With an empty text the system's text for the code is used, even for code 0.
    return system_error_text(code);
}

std::wstring substitute_error_code(std::wstring_view link, LONG code) {
    static constexpr std::wstring_view token = L"$(ErrorCode)";
    const std::wstring number = format(L"%ld", code);
    std::wstring out;
    size_t from = 0;
    // Each match copies the text before it and then the number, and the search resumes after the
    // token; "x?e=$(ErrorCode)" with -5 gives "x?e=-5", and a link without the token comes back
    // unchanged.
    for (size_t at; (at = link.find(token, from)) != std::wstring_view::npos; from = at + token.size()) {
        out.append(link.substr(from, at - from));
        out += number;
    }
    out.append(link.substr(from));
    return out;
}

void set_message_box_presenter(MessageBoxPresenter presenter) {
    g_presenter = presenter;
}

void show_message_box(const MessageBoxRequest& request) {
    auto params = std::make_unique<MessageBoxParams>();  // large: keep it off the stack
    params->options = kBoxRightAlignButtons;
    params->iconModule = GetModuleHandleW(nullptr);
    params->iconId = request.iconId;
    params->layoutDpi = request.layoutDpi;
    params->windowDpi = request.windowDpi;
    UINT style = MB_OK | MB_SETFOREGROUND | kBoxNoResourceCaptions |
                 (request.icon == BoxIcon::error ? MB_ICONERROR : MB_ICONWARNING);
    if (!request.link.empty()) {
        style |= kBoxHyperlink;
        params->useCustomCaptions = TRUE;
        // lstrcpynW copies at most kBoxTextField - 1 characters plus the terminator, so a longer
        // link is cut short.
        lstrcpynW(params->customCaptions[kCaptionSlotHyperlink], request.link.c_str(), kBoxTextField);
    }
    ShowMessageBox(params.get(), request.owner, request.text.c_str(), request.caption.c_str(), style);
}

void ShowErrorBox(const std::wstring& text, float dpiX, float dpiY) {
    show(text, BoxIcon::error, IDI_ERROR_ICON, {}, dpiX, dpiY);
}

void ShowWarningBox(const std::wstring& text, float dpiX, float dpiY) {
    show(text, BoxIcon::warning, IDI_WARNING_ICON, {}, dpiX, dpiY);
}

void ShowCustomErrorBox(const std::wstring& customErrorText, const std::wstring& customErrorLink, LONG code,
                        float dpiX, float dpiY) {
    // The text is checked here as well as in show, so a missing text also drops the link; an empty
    // or placeholder link leaves a plain warning box.
    if (is_empty_value(customErrorText)) return;
    std::wstring link = is_empty_value(customErrorLink) ? std::wstring() : customErrorLink;
    if (!link.empty()) link = substitute_error_code(link, code);
    show(customErrorText, BoxIcon::warning, IDI_WARNING_ICON, std::move(link), dpiX, dpiY);
}

Failure current_failure() {
    try {
        // Rethrows the exception in flight so the catch clauses below can sort it by type; called
        // with none in flight, this terminates the process.
        throw;
    } catch (const windows_error& e) {
        return {e.message(), e.code()};
    } catch (const wexception& e) {
        return {e.message(), 0};
    } catch (unsigned long n) {
        // Integers are taken as Win32 codes, and signed ones are converted to DWORD, so -1 becomes
        // 0xFFFFFFFF.
        return {system_error_text(static_cast<DWORD>(n)), static_cast<DWORD>(n)};
    } catch (unsigned int n) {
        return {system_error_text(n), n};
    } catch (long n) {
        return {system_error_text(static_cast<DWORD>(n)), static_cast<DWORD>(n)};
    } catch (int n) {
        return {system_error_text(static_cast<DWORD>(n)), static_cast<DWORD>(n)};
    } catch (...) {
        // For any other type the thread's last error is the only clue; when it is 0 the fixed
        // unknown-error text is used.
        DWORD last = GetLastError();
        if (last != 0) return {system_error_text(last), last};
        return {texts::kUnknownError, 0};
    }
}

void ReportFailure(const Failure& failure) {
    LaunchState& state = launch_state();
    diag_log(L"failure reported: %s (code %lu)", failure.text.c_str(),
             static_cast<unsigned long>(failure.code));
    // The taskbar is marked only when the interface, its availability flag and a progress window
    // are all present.
    if (state.taskbarAvailable && state.taskbar && state.progressWindow) {
        state.taskbar->SetProgressState(state.progressWindow, TBPF_ERROR);
        state.taskbar->SetProgressValue(state.progressWindow, 50, 100);
    }
    if (IUpdaterLink* link = updater_link()) link->SendFailure(failure.text, failure.code);
    // A session that is ending still gets the taskbar state and the updater report, but no box.
    if (state.sessionEnding) return;
    // With customError set, the configured text and link replace the failure's own text, and the
    // code reaches the box only through the link.
    if (state.customError)
        ShowCustomErrorBox(settings().customErrorText, settings().customErrorLink,
                           static_cast<LONG>(failure.code), state.dpiX, state.dpiY);
    else
        ShowErrorBox(compose_failure_text(failure.text, failure.code), state.dpiX, state.dpiY);
}
