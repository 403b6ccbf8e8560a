// Host stand-ins for what the description reading asks of the system and of
// the engine's other units: path and URL combination, full paths, locale
// names, the signature check, the program digest and the diagnostic log.
// They keep the contracts the reading relies on (buffer sizes, "." and ".."
// resolved, empty on failure), not every detail of Windows: the fuzz target
// looks for memory faults and broken invariants in the reading itself.
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <shlwapi.h>
#include <windows.h>

#include "diag_log.h"
#include "module_path.h"
#include "program_digest.h"
#include "signature.h"
#include "wexception.h"

namespace {

// The fixed answer of the program-digest stand-in; a fuzzed `hash` of
// `files` matches it or not.
constexpr wchar_t kProgramDigest[] = L"0123456789abcdef0123456789abcdef";

bool is_drive_absolute(std::wstring_view path) {
    return path.size() >= 2 && path[1] == L':';
}

// "." and ".." segments resolved below the root (drive or leading "\\").
std::wstring canonical(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    size_t rootLength = is_drive_absolute(path) ? 2 : 0;
    if (rootLength < path.size() && path[rootLength] == L'\\') ++rootLength;
    std::vector<std::wstring> segments;
    size_t start = rootLength;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring segment = path.substr(start, end - start);
        if (segment == L"..") {
            if (!segments.empty()) segments.pop_back();
        } else if (segment != L"." && !(segment.empty() && end != path.size())) {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::wstring out = path.substr(0, rootLength);
    for (size_t i = 0; i < segments.size(); ++i) out += (i ? L"\\" : L"") + segments[i];
    return out;
}

bool copy_out(const std::wstring& text, wchar_t* buffer, size_t capacity) {
    if (!buffer || text.size() + 1 > capacity) return false;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

DWORD GetLastError() {
    return 0;
}

int GetLocaleInfoW(LCID locale, LCTYPE type, wchar_t* data, int size) {
    if (type != LOCALE_SENGLANGUAGE) return 0;
    const wchar_t* name = locale == 1033 || locale == 2057 ? L"English"
                          : locale == 1031                 ? L"German"
                          : locale == 1036                 ? L"French"
                                                           : nullptr;
    if (!name) return 0;
    const int needed = static_cast<int>(std::wcslen(name)) + 1;
    if (size == 0) return needed;
    return size >= needed && copy_out(name, data, static_cast<size_t>(size)) ? needed : 0;
}

DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** filePart) {
    std::wstring path = name ? name : L"";
    if (path.empty()) return 0;
    if (!is_drive_absolute(path) && path[0] != L'\\' && path[0] != L'/') path = L"C:\\fuzz\\" + path;
    path = canonical(path);
    if (path.size() + 1 > size) return static_cast<DWORD>(path.size() + 1);
    copy_out(path, buffer, size);
    if (filePart) {
        const size_t slash = path.rfind(L'\\');
        *filePart = slash == std::wstring::npos || slash + 1 == path.size() ? nullptr : buffer + slash + 1;
    }
    return static_cast<DWORD>(path.size());
}

wchar_t* PathCombineW(wchar_t* destination, const wchar_t* folder, const wchar_t* file) {
    if (!destination) return nullptr;
    const std::wstring a = folder ? folder : L"";
    const std::wstring b = file ? file : L"";
    std::wstring joined;
    if (is_drive_absolute(b))
        joined = b;
    else if (!b.empty() && b[0] == L'\\')
        joined = (is_drive_absolute(a) ? a.substr(0, 2) : std::wstring()) + b;
    else
        joined = a + (a.empty() || a.back() == L'\\' ? L"" : L"\\") + b;
    joined = canonical(joined);
    if (!copy_out(joined, destination, MAX_PATH)) {
        destination[0] = L'\0';
        return nullptr;
    }
    return destination;
}

HRESULT UrlCombineW(const wchar_t* base, const wchar_t* relative, wchar_t* combined, DWORD* size, DWORD) {
    if (!base || !relative || !size) return E_POINTER;
    const std::wstring b = base, r = relative;
    const size_t colon = r.find(L':');
    const bool hasScheme = colon != std::wstring::npos && colon > 0 && r.find_first_of(L"/?#") > colon;
    std::wstring result;
    if (hasScheme) {
        result = r;
    } else {
        const size_t schemeEnd = b.find(L"://");
        const size_t pathStart = schemeEnd == std::wstring::npos ? 0 : b.find(L'/', schemeEnd + 3);
        if (!r.empty() && r[0] == L'/')
            result = (pathStart == std::wstring::npos ? b : b.substr(0, pathStart)) + r;
        else
            result = b.substr(0, b.rfind(L'/') + 1) + r;
    }
    if (result.size() + 1 > *size) {
        *size = static_cast<DWORD>(result.size() + 1);
        return E_POINTER;
    }
    copy_out(result, combined, *size);
    *size = static_cast<DWORD>(result.size());
    return S_OK;
}

// The signature is the system's to check; every description is taken here
// so that the reading after the acceptance is reached.
bool AcceptDescription(bool, const std::wstring&, const std::wstring&, std::string_view, OperationError&) {
    return true;
}

bool AcceptDescription(bool, const std::wstring&, const std::wstring&, OperationError&) {
    return true;
}

std::wstring module_path(HMODULE) {
    return L"C:\\fuzz\\setup.exe";
}

std::wstring program_digest(const std::wstring& path, DWORD& error) {
    error = 0;
    return path.empty() ? std::wstring() : kProgramDigest;
}

void diag_log(const wchar_t*, ...) noexcept {}

std::wstring with_error_code(std::wstring_view base, DWORD code) {
    std::wstring text(base);
    if (code != 0) text += L". Error: " + std::to_wstring(code);
    return text + L".";
}
