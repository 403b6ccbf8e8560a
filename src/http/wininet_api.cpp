/*
 * Each inet wrapper takes its pointer from a table filled once, on first call, through
 * load_system_library and resolve_entry, and passes its arguments on unchanged when that pointer
 * is set. When the pointer is null, the wrapper sets the thread's last error through missing and
 * returns the failure value the matching system function would return: null for functions that
 * return handles, FALSE for the BOOL ones, and ERROR_CANCELLED for the dialog. The user-agent
 * function has its own table against urlmon.dll, so a missing urlmon leaves the WinInet entries
 * unaffected. It reports absence through E_NOTIMPL rather than through a last error.
 */
#include "wininet_api.h"

#include "system_library.h"

namespace {

// Each pointer takes its type from the system declaration through decltype, so every call through
// it is checked against the real signature. Each starts null, and the wrappers treat null as
// missing.
struct WinInetFunctions {
    decltype(&::InternetOpenW) InternetOpenW = nullptr;
    decltype(&::InternetConnectW) InternetConnectW = nullptr;
    decltype(&::HttpOpenRequestW) HttpOpenRequestW = nullptr;
    decltype(&::HttpSendRequestW) HttpSendRequestW = nullptr;
    decltype(&::HttpQueryInfoW) HttpQueryInfoW = nullptr;
    decltype(&::InternetReadFile) InternetReadFile = nullptr;
    decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
    decltype(&::InternetSetOptionW) InternetSetOptionW = nullptr;
    decltype(&::InternetCrackUrlW) InternetCrackUrlW = nullptr;
    decltype(&::InternetErrorDlg) InternetErrorDlg = nullptr;
};

using ObtainUserAgentStringFunction = HRESULT(WINAPI*)(DWORD option, LPSTR agent, DWORD* size);

// Loaded on first use; the statics' initialisation is thread-safe, and the
// request threads call in from the start.
const WinInetFunctions& wininet() {
    // The table is built by value and copied into the const static once, so later readers on any
    // request thread always see a finished table and never a partly filled one.
    static const WinInetFunctions table = [] {
        WinInetFunctions t;
        const HMODULE module = load_system_library(L"wininet.dll");
        resolve_entry(module, "InternetOpenW", t.InternetOpenW);
        resolve_entry(module, "InternetConnectW", t.InternetConnectW);
        resolve_entry(module, "HttpOpenRequestW", t.HttpOpenRequestW);
        resolve_entry(module, "HttpSendRequestW", t.HttpSendRequestW);
        resolve_entry(module, "HttpQueryInfoW", t.HttpQueryInfoW);
        resolve_entry(module, "InternetReadFile", t.InternetReadFile);
        resolve_entry(module, "InternetCloseHandle", t.InternetCloseHandle);
        resolve_entry(module, "InternetSetOptionW", t.InternetSetOptionW);
        resolve_entry(module, "InternetCrackUrlW", t.InternetCrackUrlW);
        resolve_entry(module, "InternetErrorDlg", t.InternetErrorDlg);
        return t;
    }();
    return table;
}

// This is kept apart from the WinInet table, so urlmon.dll is loaded only when a user-agent string
// is first requested.
ObtainUserAgentStringFunction user_agent_function() {
    static const ObtainUserAgentStringFunction function = [] {
        ObtainUserAgentStringFunction f = nullptr;
        resolve_entry(load_system_library(L"urlmon.dll"), "ObtainUserAgentString", f);
        return f;
    }();
    return function;
}

// Sets ERROR_MOD_NOT_FOUND as the thread's last error and returns the given failure value
// unchanged. For example, missing<BOOL>(FALSE) yields FALSE, and a following GetLastError tells
// the caller why.
template <typename Result>
Result missing(Result failure) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return failure;
}

}  // namespace

namespace inet {

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
    const auto f = wininet().InternetOpenW;
    return f ? f(agent, accessType, proxy, proxyBypass, flags) : missing<HINTERNET>(nullptr);
}

HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR serverName, INTERNET_PORT serverPort, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context) {
    const auto f = wininet().InternetConnectW;
    return f ? f(internet, serverName, serverPort, userName, password, service, flags, context)
             : missing<HINTERNET>(nullptr);
}

HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
    const auto f = wininet().HttpOpenRequestW;
    return f ? f(connection, verb, objectName, version, referrer, acceptTypes, flags, context)
             : missing<HINTERNET>(nullptr);
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    const auto f = wininet().HttpSendRequestW;
    return f ? f(request, headers, headersLength, optional, optionalLength) : missing<BOOL>(FALSE);
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index) {
    const auto f = wininet().HttpQueryInfoW;
    return f ? f(request, infoLevel, buffer, bufferLength, index) : missing<BOOL>(FALSE);
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    const auto f = wininet().InternetReadFile;
    return f ? f(file, buffer, bytesToRead, bytesRead) : missing<BOOL>(FALSE);
}

// unique_internet_handle closes every session, connection and request handle through this wrapper.
// With no library present, a close only sets the last error and returns FALSE.
BOOL InternetCloseHandle(HINTERNET handle) {
    const auto f = wininet().InternetCloseHandle;
    return f ? f(handle) : missing<BOOL>(FALSE);
}

BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD bufferLength) {
    const auto f = wininet().InternetSetOptionW;
    return f ? f(internet, option, buffer, bufferLength) : missing<BOOL>(FALSE);
}

BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTSW components) {
    const auto f = wininet().InternetCrackUrlW;
    return f ? f(url, urlLength, flags, components) : missing<BOOL>(FALSE);
}

// Returns ERROR_CANCELLED when the entry is absent, which is the same result as a user dismissing
// the dialog, so callers take their cancel path.
DWORD InternetErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD flags, LPVOID* data) {
    const auto f = wininet().InternetErrorDlg;
    return f ? f(window, request, error, flags, data) : missing<DWORD>(ERROR_CANCELLED);
}

// Unlike the other wrappers, this one leaves the last error untouched and signals absence only
// through its E_NOTIMPL return value.
HRESULT ObtainUserAgentString(DWORD option, LPSTR agent, DWORD* size) {
    const ObtainUserAgentStringFunction f = user_agent_function();
    return f ? f(option, agent, size) : E_NOTIMPL;
}

}  // namespace inet
