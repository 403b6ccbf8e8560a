/*
 * Forwards three version.dll functions through a table that is resolved once, on first use, from
 * the system folder. A missing library or entry point leaves a null slot, and the matching wrapper
 * then fails with ERROR_MOD_NOT_FOUND, as GetLastError reports.
 */
#include "version_api.h"

#include "system_library.h"

namespace {

struct VersionFunctions {
    DWORD(WINAPI* GetFileVersionInfoSizeW)(LPCWSTR, LPDWORD) = nullptr;
    BOOL(WINAPI* GetFileVersionInfoW)(LPCWSTR, DWORD, DWORD, LPVOID) = nullptr;
    BOOL(WINAPI* VerQueryValueW)(LPCVOID, LPCWSTR, LPVOID*, PUINT) = nullptr;
};

const VersionFunctions& version() {
    // The function-local static is initialised exactly once, even when threads race, so the
    // library is loaded at most once and is never freed.
    static const VersionFunctions table = [] {
        VersionFunctions t;
        const HMODULE module = load_system_library(L"version.dll");
        resolve_entry(module, "GetFileVersionInfoSizeW", t.GetFileVersionInfoSizeW);
        resolve_entry(module, "GetFileVersionInfoW", t.GetFileVersionInfoW);
        resolve_entry(module, "VerQueryValueW", t.VerQueryValueW);
        return t;
    }();
    return table;
}

}  // namespace

namespace ver {

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) {
    // Each wrapper checks its own slot, so one missing entry point does not disable the other two.
    if (const auto f = version().GetFileVersionInfoSizeW) return f(path, handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) {
    if (const auto f = version().GetFileVersionInfoW) return f(path, handle, size, data);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
    if (const auto f = version().VerQueryValueW) return f(block, subBlock, buffer, length);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

}  // namespace ver
