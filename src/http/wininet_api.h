#pragma once
// WinInet and the URL moniker library, reached at run time from the system
// folder: the program's import table names only libraries Windows never
// looks for beside the program. Each function has the system function's
// contract; when the library or the entry point is missing it fails with
// ERROR_MOD_NOT_FOUND (or E_NOTIMPL) instead.
#include <windows.h>

#include <wininet.h>

#include "unique_handle.h"

namespace inet {

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR serverName, INTERNET_PORT serverPort, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL InternetCloseHandle(HINTERNET handle);
BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD bufferLength);
BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTSW components);
DWORD InternetErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD flags, LPVOID* data);

// urlmon.dll's ObtainUserAgentString.
HRESULT ObtainUserAgentString(DWORD option, LPSTR agent, DWORD* size);

// A WinInet handle (session, connection, request) closed through the table above.
struct internet_handle_traits {
    using pointer = HINTERNET;
    static constexpr pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer value) noexcept { return value != nullptr; }
    static void close(pointer value) noexcept { InternetCloseHandle(value); }
};
using unique_internet_handle = unique_handle<internet_handle_traits>;

}  // namespace inet
