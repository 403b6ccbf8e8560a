// The platform's ceiling for a whole downloader run: a plain WinInet program
// that fetches the description and every listed file one after another with
// the downloader's 8192-byte reads, writes each into a folder and checks its
// MD5 from the file, as the downloader does, with nothing else around it.
//
//   plain_fetch <base URL ending in "/"> <folder> <name>[=<md5>]...
//
// Exit code 0 when every file arrived with its digest. A benchmark program.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <string>

#include "digest.h"

namespace {

bool Fetch(HINTERNET internet, const std::wstring& url, const std::wstring& path) {
    HINTERNET request = InternetOpenUrlW(internet, url.c_str(), L"Accept: */*\r\n", static_cast<DWORD>(-1),
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (!request) return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    char chunk[8192];
    DWORD count = 0;
    while (ok && InternetReadFile(request, chunk, sizeof(chunk), &count) && count != 0) {
        DWORD written = 0;
        ok = WriteFile(file, chunk, count, &written, nullptr) && written == count;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    InternetCloseHandle(request);
    return ok;
}

std::wstring FileMd5(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"";
    MD5 md5;
    static char buffer[1 << 16];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &count, nullptr) && count != 0) md5.update(buffer, count);
    CloseHandle(file);
    return md5.finish_hex();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plain_fetch <base URL> <folder> <name>[=<md5>]...\n");
        return 2;
    }
    const std::wstring base = argv[1];
    const std::wstring folder = argv[2];
    HINTERNET internet = InternetOpenW(L"plain_fetch", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!internet) return 1;
    int failures = 0;
    for (int i = 3; i < argc; ++i) {
        std::wstring name = argv[i], expected;
        const size_t equals = name.find(L'=');
        if (equals != std::wstring::npos) {
            expected = name.substr(equals + 1);
            name.resize(equals);
        }
        std::wstring local = name;
        for (wchar_t& c : local)
            if (c == L'/') c = L'\\';
        const size_t slash = local.rfind(L'\\');
        const std::wstring path = folder + L"\\" + (slash == std::wstring::npos ? local : local.substr(slash + 1));
        if (!Fetch(internet, base + name, path) || (!expected.empty() && FileMd5(path) != expected)) {
            std::fwprintf(stderr, L"plain_fetch: %ls failed\n", name.c_str());
            ++failures;
        }
    }
    InternetCloseHandle(internet);
    return failures == 0 ? 0 : 1;
}
