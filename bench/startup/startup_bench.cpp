// Start-up of the downloader as its users see it: from CreateProcess to the
// first visible window of the new process, and from CreateProcess to the
// process's end for a run that exits at once ("/?").
//
//   startup_bench <program> <runs> window [arguments...]
//   startup_bench <program> <runs> exit [arguments...]
//
// Prints "min median max" in milliseconds. A figure, never a test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct WindowSearch {
    DWORD processId;
    bool found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// Milliseconds from start to the wanted moment; negative when it never came.
double OneRun(const std::wstring& commandLine, bool toWindow) {
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    double result = -1;
    if (toWindow) {
        for (int i = 0; i < 30000; ++i) {
            WindowSearch search{process.dwProcessId, false};
            EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                QueryPerformanceCounter(&end);
                result = Milliseconds(start, end);
                break;
            }
            if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
        }
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
    } else if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
        QueryPerformanceCounter(&end);
        result = Milliseconds(start, end);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench <program> <runs> window|exit [arguments...]\n");
        return 2;
    }
    const int runs = _wtoi(argv[2]);
    const bool toWindow = std::wstring(argv[3]) == L"window";
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 4; i < argc; ++i) commandLine += std::wstring(L" ") + argv[i];

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double ms = OneRun(commandLine, toWindow);
        if (ms < 0) {
            std::fprintf(stderr, "run %d: the program never reached the point measured\n", run + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.1f %.1f %.1f\n", times.front(), times[times.size() / 2], times.back());
    return 0;
}
