/*
 * UTF-16 text helpers: printf-style formatting into a growing buffer, white-space trimming,
 * ordinal case-insensitive comparison and lowering, the ';' list split, the "<Empty>" and "true"
 * value tests, and UTF-8 conversion both ways. split_list trims each item with trim, and
 * is_empty_value and is_true rest on iequals.
 */
#include "text.h"

#include <cstdarg>
#include <cwchar>

#include <windows.h>

std::wstring format(const wchar_t* pattern, ...) {
    // Starts at 128 characters and doubles until the result fits. For a 200-character result, 128
    // fails, 256 succeeds and the string is cut to 200.
    std::wstring out(128, L'\0');
    for (;;) {
        va_list args;
        // The argument list is restarted on every pass because the previous attempt consumed it.
        va_start(args, pattern);
        int n = _vsnwprintf(out.data(), out.size(), pattern, args);
        va_end(args);
        // A negative count, or one that fills the whole buffer, is treated as not fitting, since
        // the buffer leaves no room for the terminator.
        if (n >= 0 && static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

static bool is_space(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring trim(std::wstring_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::wstring(text.substr(b, e - b));
}

bool iequals(std::wstring_view a, std::wstring_view b) {
    // Strings of different lengths never match. Two empty strings match without calling the
    // system.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring to_lower(std::wstring_view text) {
    std::wstring out(text);
    if (!out.empty())
        CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

std::vector<std::wstring> split_list(std::wstring_view text) {
    std::vector<std::wstring> items;
    size_t start = 0;
    // The `<=` lets the text after the last ';' form an item. "a; ;b" gives "a" and "b", because
    // the blank middle item trims to nothing. Empty text gives no item.
    while (start <= text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring_view::npos) end = text.size();
        if (end > start) {
            std::wstring item = trim(text.substr(start, end - start));
            if (!item.empty()) items.push_back(std::move(item));
        }
        start = end + 1;
    }
    return items;
}

bool is_empty_value(std::wstring_view value) {
    return value.empty() || iequals(value, L"<Empty>");
}

bool is_true(std::wstring_view value) { return iequals(value, L"true"); }

std::wstring widen(std::string_view utf8) {
    // The early return is needed because a zero-length conversion call fails rather than returning
    // 0. Each conversion first asks for the length, then converts into a buffer of exactly that
    // size.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}
