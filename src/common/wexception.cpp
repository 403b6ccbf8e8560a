/*
 * Exception constructors keep the UTF-16 message and an ANSI copy of it for what(). windows_error
 * adds a Win32 code, system_error_text turns a code into system text, and throw_windows_error
 * combines both.
 */
#include "wexception.h"

#include "text.h"
#include "common_texts.h"
#include "unique_handle.h"

namespace {

// Measures first and then converts. When the ANSI conversion reports no length, it falls back to
// UTF-8.
std::string to_ansi(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) return narrow(text);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

}  // namespace

// what_ is built from message before message_ takes it by move; this works only because what_ is
// declared first.
wexception::wexception(std::wstring message)
    : what_(to_ansi(message)), message_(std::move(message)) {}

// A null file is stored as "" so file() never returns null.
wexception::wexception(std::wstring message, const char* file, int line)
    : what_(to_ansi(message)),
      message_(std::move(message)),
      file_(file ? file : ""),
      line_(line) {}

windows_error::windows_error(std::wstring message, DWORD code)
    : wexception(std::move(message)), code_(code) {}

windows_error::windows_error(std::wstring message, DWORD code, const char* file, int line)
    : wexception(std::move(message), file, line), code_(code) {}

windows_error::windows_error(DWORD code) : wexception(system_error_text(code)), code_(code) {}

std::wstring system_error_text(DWORD code) {
    if (code == 0) return {};
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
                             0, nullptr);
    // Takes ownership right away, so the buffer is freed with LocalFree on every return. A null
    // buffer is simply not freed.
    unique_local_memory owned(buffer);
    // The fallback text is formatted with the code, for instance when the system has no message
    // for it.
    if (n == 0 || buffer == nullptr) return format(texts::kNoSystemText, static_cast<unsigned>(code));
    // n counts characters without the terminator.
    return std::wstring(buffer, n);
}

void throw_windows_error(std::wstring_view base, DWORD code) {
    throw windows_error(with_error_code(base, code), code);
}
