#pragma once
// Stand-in host applications for tests: the one small windowed program of
// tests/fixtures/fakehostapp, copied into bin\hostapps as excel.exe,
// winword.exe and iexplore.exe, started and closed as a user would; and
// HKCR\TypeLib keys seeded so that the path lookup finds those copies.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace fake_host_apps {

inline std::wstring host_apps_dir() {
    return testing_support::bin_dir() + L"hostapps\\";
}

inline BOOL CALLBACK close_windows_of(HWND window, LPARAM process_id) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process_id)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Asks the program to close through its window until it has ended (its
// window may not exist yet on a busy machine); ends it by force after ten
// seconds. False when it had to be forced.
inline bool close_process(HANDLE process, DWORD process_id) {
    for (int i = 0; i < 100; ++i) {
        EnumWindows(close_windows_of, static_cast<LPARAM>(process_id));
        if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return true;
    }
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    return false;
}

// One stand-in host application started by the test, closed through its
// window.
class FakeHostApp {
public:
    explicit FakeHostApp(const std::wstring& file_name) {
        std::wstring command = testing_support::quote(host_apps_dir() + file_name);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process_) != FALSE;
        if (started_) WaitForInputIdle(process_.hProcess, 10000);
    }
    ~FakeHostApp() { close(); }
    FakeHostApp(const FakeHostApp&) = delete;
    FakeHostApp& operator=(const FakeHostApp&) = delete;

    bool started() const { return started_; }
    bool running() const {
        return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }

    // Asks the program to close as a user would, and waits until it has ended.
    void close() {
        if (!process_.hProcess) return;
        if (!close_process(process_.hProcess, process_.dwProcessId))
            ADD_FAILURE() << "the stand-in did not close";
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        process_ = {};
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// The full image paths of the processes running file_name (any letter case).
inline std::vector<std::wstring> programs_running(const std::wstring& file_name) {
    std::vector<std::wstring> paths;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return paths;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, file_name.c_str()) != 0) continue;
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process) {
            if (!QueryFullProcessImageNameW(process, 0, path, &size)) path[0] = 0;
            CloseHandle(process);
        }
        paths.emplace_back(path);
    }
    CloseHandle(snapshot);
    return paths;
}

// Closes every process running file_name, as close_process does.
inline void close_programs(const std::wstring& file_name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, file_name.c_str()) != 0) continue;
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (!process) continue;
        close_process(process, entry.th32ProcessID);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

// A key of HKCR\TypeLib written by the test and removed with it.
class SeededTypeLibrary {
public:
    explicit SeededTypeLibrary(std::wstring id) : path_(L"TypeLib\\" + std::move(id)) {}
    ~SeededTypeLibrary() { RegDeleteTreeW(HKEY_CLASSES_ROOT, path_.c_str()); }
    SeededTypeLibrary(const SeededTypeLibrary&) = delete;
    SeededTypeLibrary& operator=(const SeededTypeLibrary&) = delete;

    // version\0\<platform> with the default value file (of the given type).
    void add(const std::wstring& version, const wchar_t* platform, const std::wstring& file,
             DWORD type = REG_SZ) {
        HKEY key = nullptr;
        const std::wstring path = path_ + L"\\" + version + L"\\0\\" + platform;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(file.c_str()),
                       static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

private:
    std::wstring path_;
};

}  // namespace fake_host_apps
