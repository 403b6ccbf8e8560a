// Puts the prefix's own mscoree.dll back after a test installed the
// stand-in over it. Runs as its own process: the test process keeps the
// stand-in mapped (a started runtime is never unloaded), so it cannot.
#include <windows.h>

#include <cstdio>

int wmain() {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 40) return 1;
    wchar_t target[MAX_PATH], backup[MAX_PATH];
    swprintf(target, MAX_PATH, L"%ls\\mscoree.dll", folder);
    swprintf(backup, MAX_PATH, L"%ls\\mscoree.dll.qrtest-original", folder);
    if (GetFileAttributesW(backup) == INVALID_FILE_ATTRIBUTES) return 0;  // nothing installed
    if (!MoveFileExW(backup, target, MOVEFILE_REPLACE_EXISTING)) {
        fwprintf(stderr, L"restoring %ls failed: %lu\n", target, GetLastError());
        return 2;
    }
    return 0;
}
