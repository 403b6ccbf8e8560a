#pragma once
// Running stamped copies of the built downloader from a test, as a user
// would: deployments written into the served folder, a copy stamped per
// deployment, the run watched from outside (its message boxes, answered
// with OK, its exit code, the server's request log, the fake updater).
#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace downloader_runs {

using testing_support::bin_dir;
using testing_support::quote;

constexpr char kId[] = "0123456789abcdef0123456789abcdef";
constexpr char kProductName[] = "QrE2E Product";

inline std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

inline std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::wstring env(const wchar_t* name) {
    wchar_t value[2048] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 2048);
    return n > 0 && n < 2048 ? std::wstring(value, n) : std::wstring();
}

// A Unix path the fixture scripts were given, seen through Z:.
inline std::wstring from_unix(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return L"Z:" + path;
}

inline std::string port() {
    return narrow(env(L"QR_HTTP_PORT"));
}
inline std::string port2() {
    return narrow(env(L"QR_HTTP_PORT2"));
}

// The served folder; \\<share server>\share is the same folder.
inline std::wstring serve_dir() {
    return from_unix(env(L"QR_SERVE_DIR")) + L"\\";
}

inline std::wstring local_app_data() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

inline std::string md5_hex(const std::string& bytes) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::string hex;
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
            BYTE digest[16];
            DWORD size = sizeof digest;
            if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()), 0) &&
                CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
                static const char kDigits[] = "0123456789abcdef";
                for (BYTE b : digest) {
                    hex += kDigits[b >> 4];
                    hex += kDigits[b & 15];
                }
            }
            CryptDestroyHash(hash);
        }
        CryptReleaseContext(provider, 0);
    }
    return hex;
}

// Bytes that differ from file to file.
inline std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned value = seed * 2654435761u + 1;
    for (char& c : bytes) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return bytes;
}

inline bool make_folders(const std::wstring& path) {
    const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS;
}

inline bool write_file(const std::wstring& path, const std::string& bytes) {
    const std::size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos) make_folders(path.substr(0, slash));
    return testing_support::write_file(path, bytes);
}

// What went wrong while a case prepared itself (checks run on the main
// thread only).
inline thread_local std::string* t_problems = nullptr;
inline void problem(const std::string& text) {
    if (t_problems) *t_problems += text + "\n";
}

inline bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every file below a folder, relative paths with "\" and their bytes.
inline void collect_files(const std::wstring& folder, const std::wstring& prefix,
                          std::map<std::string, std::string>& files) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            collect_files(folder + L"\\" + name, prefix + name + L"\\", files);
        else
            files[narrow(prefix + name)] = testing_support::read_file(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

inline std::map<std::string, std::string> files_below(const std::wstring& folder) {
    std::map<std::string, std::string> files;
    collect_files(folder, L"", files);
    return files;
}

// Folders in a folder whose names begin with prefix (any letter case).
inline std::vector<std::wstring> folders_starting(const std::wstring& folder, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// ---- deployments ----------------------------------------------------------

// One file of a deployment: its listed name, the bytes served, and extra
// attributes of its <file> element.
struct Listed {
    std::string name;
    std::string bytes;
    std::string attributes;
    bool wrongHash = false;
    bool served = true;  // false: listed only (the server answers 404)
};

inline std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// The <file> elements of a list; writes each served file below folder.
inline std::string file_elements(const std::wstring& folder, const std::vector<Listed>& files) {
    std::string elements;
    for (const Listed& file : files) {
        if (file.served) {
            std::wstring path = folder + widen(file.name);
            for (wchar_t& c : path)
                if (c == L'/') c = L'\\';
            if (!write_file(path, file.bytes)) problem("cannot write " + file.name);
        }
        const std::string hash = file.wrongHash ? md5_hex(file.bytes + "x") : md5_hex(file.bytes);
        elements += "<file size=\"" + std::to_string(file.bytes.size()) + "\" hash=\"" + hash + "\"" +
                    (file.attributes.empty() ? "" : " " + file.attributes) + ">" + xml_escape(file.name) +
                    "</file>";
    }
    return elements;
}

// A description with one product (1033) and one version (1.0.0) whose
// package runs without its own user interface, so that a failed
// installation says why.
inline std::string one_version(const std::string& fileElements, const std::string& versionAttributes = "") {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application>\n"
           "  <product language=\"1033\">\n    <version name=\"1.0.0\" component=\"{6F1C2A3B-4D5E-4F60-8A7B-"
           "9C0D1E2F3A4B}\"" +
           (versionAttributes.empty() ? "" : " " + versionAttributes) +
           ">\n      <files msi=\"Package.msi\">" + fileElements +
           "</files>\n      <preferences><showInstallUI>false</showInstallUI></preferences>\n"
           "    </version>\n  </product>\n</application>\n";
}

// Writes a deployment folder: version_info.xml and the files of 1033\1.0.0.
inline std::string write_deployment(const std::wstring& folder, const std::vector<Listed>& files,
                                    const std::string& versionAttributes = "") {
    const std::string xml = one_version(file_elements(folder + L"1033\\1.0.0\\", files), versionAttributes);
    if (!write_file(folder + L"version_info.xml", xml)) problem("cannot write version_info.xml");
    return xml;
}

// The sample-like deployment most runs use: a file in a subfolder, a
// ".deploy" file and an updater file.
inline std::vector<Listed> basic_files() {
    return {
        {"readme.txt", "Read me first.\r\n", ""},
        {"bin\\data.bin", pattern(200000, 1), ""},
        {"settings.config.deploy", "<settings mode=\"deployed\"/>\r\n", ""},
        {"updater\\updater.config", "interval=3600\r\n", "updater=\"true\""},
    };
}

// ---- running the downloader -------------------------------------------------

struct RunResult {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    std::vector<std::string> boxes;  // the texts of each box it showed (answered with OK)
    DWORD milliseconds = 0;
};

struct ProgressSearch {
    DWORD processId;
    HWND found;
};

inline BOOL CALLBACK find_progress_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<ProgressSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (pid == search->processId && std::wstring(name) == L"#32770" &&
        FindWindowExW(window, nullptr, L"msctls_progress32", nullptr)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The progress window of a process (shown or not): the dialog with a bar.
inline HWND progress_window_of(DWORD processId) {
    ProgressSearch search{processId, nullptr};
    EnumWindows(find_progress_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Runs a command line to its end, answering every box with OK. `watch` is
// called about every 100 ms with the process id while the run lasts.
// `application` and `folder`, when given, name the program apart from the
// command line and the working folder.
inline RunResult run_downloader(const std::wstring& command, const std::function<void(DWORD)>& watch = {},
                                const std::wstring& application = {}, const std::wstring& folder = {}) {
    RunResult run;
    std::wstring line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr,
                        FALSE, 0, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return run;
    CloseHandle(process.hThread);
    run.started = true;
    const DWORD start = GetTickCount();
    run.timedOut = !testing_support::answer_boxes_until_exit(process.hProcess, process.dwProcessId, 100000,
                                                             run.boxes, watch);
    run.milliseconds = GetTickCount() - start;
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    return run;
}

inline std::wstring request_log_path() {
    return from_unix(env(L"QR_REQUEST_LOG"));
}

// The server's requests below /files/<folder>/, as "<port> <path> <status>"
// with the path after that prefix, in order.
inline std::vector<std::string> requests_for(const std::string& folder) {
    std::vector<std::string> found;
    std::istringstream in(testing_support::read_file(request_log_path()));
    const std::string prefix = "/files/" + folder + "/";
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string portText, method, path, status;
        fields >> portText >> method >> path >> status;
        if (!starts_with(path, prefix)) continue;
        found.push_back((portText == port()    ? "1 "
                         : portText == port2() ? "2 "
                                               : portText + " ") +
                        path.substr(prefix.size()) + " " + status);
    }
    return found;
}

inline std::vector<std::string> notice_lines(const std::vector<std::string>& log) {
    std::vector<std::string> notices;
    for (const std::string& line : log)
        if (starts_with(line, "Notice ")) notices.push_back(line);
    return notices;
}

// One deployment case: its folder on the server and its own stamped copy.
class Deployment {
public:
    explicit Deployment(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    std::string application() const { return "QrE2E" + name_; }
    std::wstring folder() const { return serve_dir() + widen(name_) + L"\\"; }
    std::string http_url(const std::string& ofPort) const {
        return "http://127.0.0.1:" + ofPort + "/files/" + name_ + "/";
    }
    std::string http_url() const { return http_url(port()); }
    std::string local_url() const { return narrow(folder()); }
    std::string share_url() const {
        return "\\\\" + narrow(env(L"QR_SHARE_SERVER")) + "\\share\\" + name_ + "\\";
    }
    std::wstring cache_prefix() const { return widen(application()) + L"_"; }
    std::wstring application_folder() const { return local_app_data() + L"\\" + widen(lower(application())); }
    std::wstring updater_folder() const { return application_folder() + L"\\" + widen(kId) + L"\\1.0.0"; }

    // Stamps the copy; `overrides` adds to or replaces the common settings.
    bool stamp(const std::wstring& exe, const std::string& installationUrl,
               const std::map<std::string, std::string>& overrides = {}) const {
        std::map<std::string, std::string> values = {
            {"productName", kProductName},
            {"windowTitle", "QrE2E " + name_},
            {"application", application()},
            {"language", "1033"},
            {"version", "1.0.0"},
            {"privileges", "user"},
            {"productCode", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"},
            {"componentCodes", "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"},
            {"id", kId},
            {"progressText", "Downloading..."},
            {"installationUrl", installationUrl},
        };
        for (const auto& [key, value] : overrides) values[key] = value;
        std::string text;
        for (const auto& [key, value] : values) text += key + "=" + value + "\n";
        const std::wstring settingsFile = exe + L".ini";
        if (!testing_support::write_file(settingsFile, text)) return false;
        auto result = testing_support::run_process(quote(bin_dir() + L"qrstamp.exe") + L" " +
                                                   quote(bin_dir() + L"QuillrunDownloader.exe") + L" " +
                                                   quote(exe) + L" --settings " + quote(settingsFile));
        if (result.exit_code != 0) problem("qrstamp: " + result.output);
        return result.exit_code == 0;
    }

private:
    std::string name_;
};

}  // namespace downloader_runs
