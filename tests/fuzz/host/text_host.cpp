// Host stand-ins for the text helpers the portable cores use. The product's
// versions call the system for case folding; here towlower does, which is
// all the fuzz targets need (they look for memory faults, not for texts).
#include <cstdarg>
#include <cwchar>
#include <cwctype>

#include "text.h"

std::wstring trim(std::wstring_view text) {
    const wchar_t* space = L" \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::wstring_view::npos) return {};
    const size_t last = text.find_last_not_of(space);
    return std::wstring(text.substr(first, last - first + 1));
}

std::wstring to_lower(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

bool iequals(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && to_lower(a) == to_lower(b);
}

namespace {

// The product's patterns follow the Windows runtime, where %s and %c in a
// wide pattern take wide text; the C library here wants %ls and %lc.
std::wstring host_pattern(const wchar_t* pattern) {
    std::wstring out;
    for (const wchar_t* p = pattern; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        if (p[1] == L'%') {
            out += *++p;
            continue;
        }
        while (p[1] && std::wcschr(L"-+ #0123456789.*", p[1])) out += *++p;
        if (p[1] == L's' || p[1] == L'c') out += L'l';
    }
    return out;
}

}  // namespace

std::wstring format(const wchar_t* pattern, ...) {
    const std::wstring hostPattern = host_pattern(pattern);
    std::wstring out(128, L'\0');
    for (;;) {
        va_list args;
        va_start(args, pattern);
        const int n = std::vswprintf(out.data(), out.size(), hostPattern.c_str(), args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        // vswprintf says only that the text did not fit, not how long it is.
        if (out.size() > (1u << 24)) return {};
        out.resize(out.size() * 2);
    }
}

bool is_true(std::wstring_view value) {
    return iequals(value, L"true");
}
