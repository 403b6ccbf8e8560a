#include "system_library.h"

#include <string>

#include "diag_log.h"

namespace {

// The flags of SetDefaultDllDirectories and LoadLibraryExW, which older
// toolchain headers may lack.
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD flags);

}  // namespace

bool restrict_library_search() {
    // Looked up rather than imported: systems before the update that brought
    // it must still start.
    SetDefaultDllDirectoriesFunction set = nullptr;
    resolve_entry(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories", set);
    return set && set(kSearchSystem32);
}

namespace {

HMODULE load_from_system_folder(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, kSearchSystem32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // Without the flag (no search restriction available), name the file by
    // its full path in the system folder.
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

HMODULE load_system_library(const wchar_t* name) {
    HMODULE module = load_from_system_folder(name);
    if (!module) diag_log(L"cannot load %s (error %lu)", name, GetLastError());
    return module;
}
