/*
 * Helpers for the test executables. They find the binary and source folders, make temporary
 * folders that are removed recursively, quote command-line arguments and run a child process while
 * collecting its combined output through a pipe. They also read and write whole files, strip two
 * PE header fields before a digest is taken, and find and answer a process's dialogs. run_process
 * and answer_boxes_until_exit both poll in short rounds, so a child that hangs is ended with exit
 * code 0xDEAD once the timeout passes.
 */
#include "test_support.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace testing_support {

std::wstring bin_dir() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    // Keeps the trailing separator. If no separator is found, npos + 1 wraps to 0 and the result
    // is empty.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring source_dir() {
    std::wstring unix_path = QR_SOURCE_DIR_W;
    // Adds the drive and turns each / into \, so /src/qr becomes Z:\src\qr\; the string is never
    // empty afterwards, so back() below is defined.
    std::wstring p = L"Z:" + unix_path;
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    if (p.back() != L'\\') p += L'\\';
    return p;
}

TempDir::TempDir(const std::wstring& tag) {
    // One counter is shared by every TempDir in the process, so two objects with the same tag get
    // different names, and the process id keeps concurrent test processes apart.
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (;;) {
        path_ = std::wstring(temp) + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++) + L"\\";
        if (CreateDirectoryW(path_.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

TempDir::~TempDir() {
    remove_tree(path_);
}

bool remove_tree(const std::wstring& path) {
    std::wstring dir = path;
    // The trailing backslash is stripped so the "\*" pattern and RemoveDirectoryW both get the
    // plain folder path.
    if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // The . and .. entries are skipped so the recursion never climbs upward or revisits
            // the same folder.
            if (name == L"." || name == L"..") continue;
            std::wstring child = dir + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                // DeleteFileW fails on read-only files, so the attributes are reset first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
    // Success is judged by whether the folder is still there, not by each call's result: a path
    // that never existed gives true, and any file left behind gives false.
    return GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::wstring quote(const std::wstring& argument) {
    // Plain arguments pass through unchanged. An empty one becomes "" so it still counts as one
    // argument.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // A quote with no backslash before it gets one backslash: say "hi" becomes "say
            // \"hi\"".
            out.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    return out + L"\"";
}

ProcessResult run_process(const std::wstring& command_line, DWORD timeout_ms, const std::wstring& working_dir,
                          bool capture_output) {
    ProcessResult result;
    // The pipe handles are created inheritable so the child can use the write end as its stdout
    // and stderr.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // If CreatePipe fails, the child runs with the default handles and output stays empty.
    if (capture_output && CreatePipe(&read_end, &write_end, &sa, 0)) {
        // The read end stays with the parent only.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        // STARTF_USESTDHANDLES uses all three handles, so stdin is passed through explicitly.
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy.
    std::wstring cmd = command_line;
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, capture_output ? TRUE : FALSE, 0, nullptr,
                             working_dir.empty() ? nullptr : working_dir.c_str(), &si, &pi);
    // The parent's copy of the write end is closed at once, so only the child and its descendants
    // hold it.
    if (write_end) CloseHandle(write_end);
    if (!ok) {
        if (read_end) CloseHandle(read_end);
        return result;
    }
    result.started = true;
    // Poll the pipe rather than block on it: a grandchild may inherit the
    // write end and keep it open after the child ended.
    auto drain = [&] {
        DWORD available = 0;
        while (read_end && PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available) {
            char buffer[4096];
            DWORD got = 0;
            // A failed read or a read of zero bytes ends this drain round; the next round peeks
            // again.
            if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || !got)
                break;
            result.output.append(buffer, got);
        }
    };
    // waited counts nominal 20 ms rounds, not elapsed time: a 60000 ms timeout means 3000 rounds,
    // plus however long each drain takes. Draining every round keeps a full pipe from blocking the
    // child.
    DWORD waited = 0;
    for (;;) {
        DWORD wait = WaitForSingleObject(pi.hProcess, 20);
        drain();
        if (wait == WAIT_OBJECT_0) break;
        waited += 20;
        if (timeout_ms != INFINITE && waited >= timeout_ms) {
            result.timed_out = true;
            // A process ended here reports 0xDEAD through GetExitCodeProcess below. If it has not
            // ended within 5 s, GetExitCodeProcess reports STILL_ACTIVE instead.
            TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, 5000);
            break;
        }
    }
    // Collects whatever was written between the last peek and the exit.
    drain();
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (read_end) CloseHandle(read_end);
    return result;
}

namespace {

struct DialogSearch {
    DWORD processId;
    std::vector<HWND> found;
};

// Named callbacks rather than lambdas: a lambda does not convert to the
// stdcall callback types of the 32-bit build.
BOOL CALLBACK collect_dialog(HWND window, LPARAM param) {
    // param is the DialogSearch that visible_dialogs passes in.
    auto* search = reinterpret_cast<DialogSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // "#32770" is the system dialog class. Only visible top-level windows of that class whose
    // thread belongs to the process are kept.
    if (pid == search->processId && std::wstring(name) == L"#32770" && IsWindowVisible(window))
        search->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK append_child_text(HWND child, LPARAM param) {
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    *reinterpret_cast<std::wstring*>(param) += std::wstring(text) + L"\n";
    return TRUE;
}

}  // namespace

std::vector<HWND> visible_dialogs(DWORD process_id) {
    DialogSearch search{process_id, {}};
    EnumWindows(collect_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring child_texts(HWND window) {
    std::wstring texts;
    EnumChildWindows(window, append_child_text, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

std::string read_file(const std::wstring& path) {
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
    CloseHandle(f);
    return bytes;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others from opening it
    // until it is closed.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::map<std::wstring, std::string> folder_files(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    WIN32_FIND_DATAW data;
    // folder must end with a backslash, because the pattern is folder plus "*".
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        // Subfolders are skipped, not descended into, so only the top level is compared.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files[data.cFileName] = read_file(folder + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

std::string without_signature_fields(const std::string& program) {
    if (program.size() < 0x40 || program.compare(0, 2, "MZ") != 0) return program;
    const auto u8 = [&](size_t at) { return static_cast<unsigned char>(program[at]); };
    // e_lfanew is the little-endian 32-bit value at 0x3C. The optional header starts after the
    // 4-byte signature and the 20-byte file header.
    const size_t pe = u8(0x3C) | (u8(0x3D) << 8) | (u8(0x3E) << 16) | (size_t(u8(0x3F)) << 24);
    const size_t optional = pe + 24;
    // The guard covers the furthest byte needed, the PE32+ certificate entry that ends 152 bytes
    // into the optional header.
    if (program.size() < optional + 112 + 40) return program;
    // Magic 0x20B marks PE32+, which moves the data directory from 96 to 112 bytes into the
    // optional header. CheckSum is at 64 in both formats.
    const bool plus = u8(optional) == 0x0B && u8(optional + 1) == 0x02;
    const size_t checksum = optional + 64;
    // The certificate-table entry is directory index 4, 8 bytes each. With pe 0x80 in PE32,
    // CheckSum is at 0xD8 and the entry at 0x118, so the result keeps [0,0xD8), [0xDC,0x118) and
    // everything from 0x120 on.
    const size_t entry = optional + (plus ? 112 : 96) + 4 * 8;
    return program.substr(0, checksum) + program.substr(checksum + 4, entry - checksum - 4) +
           program.substr(entry + 8);
}

bool answer_boxes_until_exit(HANDLE process, DWORD process_id, DWORD timeout_ms,
                             std::vector<std::string>& boxes, const std::function<void(DWORD)>& watch) {
    // Differences of GetTickCount values are unsigned, so the elapsed time stays right across a
    // counter wrap.
    const DWORD start = GetTickCount();
    std::set<HWND> answered;
    while (WaitForSingleObject(process, 100) != WAIT_OBJECT_0) {
        if (watch) watch(process_id);
        for (HWND dialog : visible_dialogs(process_id)) {
            // Dialogs already answered are skipped, and so are dialogs holding a progress bar,
            // which are progress windows rather than boxes to confirm.
            if (answered.count(dialog) || FindWindowExW(dialog, nullptr, L"msctls_progress32", nullptr))
                continue;
            Sleep(300);  // let the box fill its controls
            const std::wstring texts = child_texts(dialog);
            // The first conversion only measures the UTF-8 length and the second fills the buffer.
            // Empty texts give an empty string.
            std::string text(
                static_cast<std::size_t>(WideCharToMultiByte(
                    CP_UTF8, 0, texts.c_str(), static_cast<int>(texts.size()), nullptr, 0, nullptr, nullptr)),
                '\0');
            WideCharToMultiByte(CP_UTF8, 0, texts.c_str(), static_cast<int>(texts.size()), text.data(),
                                static_cast<int>(text.size()), nullptr, nullptr);
            // Newlines become spaces, so each box is one entry on one line.
            for (char& c : text)
                if (c == '\n') c = ' ';
            boxes.push_back(text);
            // PostMessageW does not wait for the box to close. The handle is recorded so the same
            // box is not reported twice.
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            answered.insert(dialog);
        }
        // The timeout is checked after each round of answers, so a box that appears just before
        // the deadline is still recorded.
        if (GetTickCount() - start > timeout_ms) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            return false;
        }
    }
    return true;
}

}  // namespace testing_support
