#include "diag_log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cwchar>

#include "text.h"
#include "unique_handle.h"

namespace {

// The handle is never closed while a line may be written: the lock covers
// every write and the close.
SRWLOCK g_lock = SRWLOCK_INIT;
std::atomic<HANDLE> g_file{nullptr};

// A line longer than this is cut; it also ends the growing when the
// runtime refuses a pattern for another reason than room.
constexpr size_t kLongestLine = 64 * 1024;

std::wstring vformat(const wchar_t* pattern, va_list args) {
    std::wstring out(256, L'\0');
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = _vsnwprintf(out.data(), out.size(), pattern, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        if (out.size() >= kLongestLine) {
            out.resize(wcsnlen(out.data(), out.size()));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

}  // namespace

bool open_diag_log(const std::wstring& path) {
    AcquireSRWLockExclusive(&g_lock);
    if (!g_file.load() && !path.empty()) {
        // Appending only: each write lands at the end, also when an elevated
        // copy of this program writes to the same file.
        unique_file file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file && GetFileType(file.get()) == FILE_TYPE_DISK) g_file = file.release();
    }
    const bool open = g_file.load() != nullptr;
    ReleaseSRWLockExclusive(&g_lock);
    return open;
}

void close_diag_log() {
    AcquireSRWLockExclusive(&g_lock);
    if (HANDLE file = g_file.exchange(nullptr)) CloseHandle(file);
    ReleaseSRWLockExclusive(&g_lock);
}

bool diag_log_enabled() {
    return g_file.load(std::memory_order_relaxed) != nullptr;
}

void diag_log(const wchar_t* pattern, ...) noexcept {
    if (!diag_log_enabled()) return;
    const DWORD lastError = GetLastError();
    va_list args;
    va_start(args, pattern);
    std::string bytes;
    try {
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::wstring line = format(L"%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay,
                                   now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
        line += vformat(pattern, args);
        for (wchar_t& c : line)
            if (c == L'\r' || c == L'\n') c = L' ';
        bytes = narrow(line);
        bytes += "\r\n";
    } catch (...) {
        bytes.clear();  // out of memory: the line is dropped, the run goes on
    }
    va_end(args);
    if (bytes.empty()) {
        SetLastError(lastError);
        return;
    }

    // One write per line with nothing held back in this process: what a
    // crash leaves behind has every line written before it.
    AcquireSRWLockExclusive(&g_lock);
    if (HANDLE file = g_file.load()) {
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    ReleaseSRWLockExclusive(&g_lock);
    SetLastError(lastError);
}
