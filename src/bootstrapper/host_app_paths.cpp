/*
 * Finds the full path of a host application's executable. query_wmi_executable_path asks WMI for
 * the ExecutablePath of processes with a given name. lookup_executable_path takes that answer, or
 * a caller-given fallback when the WMI locator cannot be created. When the result is still empty,
 * it searches the folders registered for the application's type library. ComThreadScope and
 * VariantValue tie COM and VARIANT cleanup to scope, and has_file_version and is_existing_file
 * filter the candidate files.
 */
#include "host_app_paths.h"

#include <windows.h>
#include <oleauto.h>
#include <wbemcli.h>

#include "RegistryKey.h"
#include "text.h"
#include "unique_handle.h"
#include "version_api.h"

namespace {

// Passed to IEnumWbemClassObject::Next for each row; a row not ready within 10 seconds ends the
// loop just as the end of the results does.
constexpr LONG kRowTimeout = 10000;  // milliseconds per returned process

using unique_bstr = unique_handle<simple_handle_traits<BSTR, &SysFreeString>>;

// COM for the calling thread, undone only when this object set it up. A
// thread already in another apartment keeps it.
class ComThreadScope {
public:
    ComThreadScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComThreadScope() {
        // Both S_OK and S_FALSE count as success and are balanced here; RPC_E_CHANGED_MODE on a
        // single-threaded apartment thread is a failure, so that apartment is not undone.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComThreadScope(const ComThreadScope&) = delete;
    ComThreadScope& operator=(const ComThreadScope&) = delete;

private:
    HRESULT result_;
};

// VariantInit at construction lets VariantClear in the destructor free whatever Get wrote, such as
// the BSTR holding ExecutablePath.
class VariantValue {
public:
    VariantValue() { VariantInit(&value_); }
    ~VariantValue() { VariantClear(&value_); }
    VariantValue(const VariantValue&) = delete;
    VariantValue& operator=(const VariantValue&) = delete;
    VARIANT* get() { return &value_; }
    const VARIANT& operator*() const { return value_; }

private:
    VARIANT value_;
};

bool has_file_version(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ver::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!ver::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!ver::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    return info->dwFileVersionMS != 0 || info->dwFileVersionLS != 0;
}

// A missing path or a failed attribute query gives INVALID_FILE_ATTRIBUTES and so false; folders
// are excluded as well.
bool is_existing_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

WmiPathAnswer query_wmi_executable_path(const std::wstring& executable) {
    WmiPathAnswer answer;
    ComThreadScope com;
    com_ptr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.put()))))
        return answer;
    // Set as soon as the locator exists, so every later failure returns available with an empty
    // path, and lookup_executable_path then does not use its fallback.
    answer.available = true;
    // The name goes into a quoted WQL literal: refuse what would end it.
    if (executable.empty() || executable.find_first_of(L"'\\") != std::wstring::npos) return answer;

    unique_bstr name_space(SysAllocString(L"ROOT\\CIMV2"));
    com_ptr<IWbemServices> services;
    if (!name_space || FAILED(locator.get()->ConnectServer(name_space.get(), nullptr, nullptr, nullptr, 0,
                                                           nullptr, nullptr, services.put())))
        return answer;
    // Its result is not checked: the query goes ahead on whatever proxy security the connection
    // already has.
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

    unique_bstr language(SysAllocString(L"WQL"));
    unique_bstr query(SysAllocString(
        format(L"SELECT ExecutablePath FROM Win32_Process where Name='%s'", executable.c_str()).c_str()));
    com_ptr<IEnumWbemClassObject> rows;
    // A failed allocation of either string is handled like a failed query.
    if (!language || !query ||
        FAILED(services.get()->ExecQuery(language.get(), query.get(),
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                         rows.put())))
        return answer;
    for (;;) {
        com_ptr<IWbemClassObject> row;
        ULONG returned = 0;
        // Bounded, so that a stuck WMI service cannot hold the installation forever.
        if (FAILED(rows.get()->Next(kRowTimeout, 1, row.put(), &returned)) || returned == 0 || !row) break;
        VariantValue value;
        // Only a non-empty string counts; a process whose ExecutablePath is not a BSTR, such as
        // VT_NULL, leaves the path from earlier rows in place.
        if (SUCCEEDED(row.get()->Get(L"ExecutablePath", 0, value.get(), nullptr, nullptr)) &&
            (*value).vt == VT_BSTR && (*value).bstrVal && *(*value).bstrVal)
            answer.path = (*value).bstrVal;  // the last process returned wins
    }
    return answer;
}

// Each version subkey adds at most one folder. Versions without a "0\win32" or "0\win64" key, with
// a non-string default value, a missing file or no separator are skipped. For example, a
// registered "C:\Apps\main.exe" adds "C:\Apps".
std::vector<std::wstring> type_library_folders(const std::wstring& type_library) {
    std::vector<std::wstring> folders;
    const std::wstring library_path = L"TypeLib\\" + type_library;
    RegistryKey library(HKEY_CLASSES_ROOT);
    // An empty id would open HKCR\TypeLib itself and enumerate every library, so it gives no
    // folders.
    if (type_library.empty() || library.open(library_path, KEY_READ) != ERROR_SUCCESS) return folders;
    for (auto version = library.subkeys_begin(); version != RegistryKey::SubkeyIterator(); ++version) {
        RegistryKey files(HKEY_CLASSES_ROOT);
        const std::wstring version_path = library_path + L"\\" + *version;
        // win64 is opened only when win32 cannot be.
        if (files.open(version_path + L"\\0\\win32", KEY_READ) != ERROR_SUCCESS &&
            files.open(version_path + L"\\0\\win64", KEY_READ) != ERROR_SUCCESS)
            continue;
        const RegistryKey::Value registered = files.value(L"");
        if (registered.type != REG_SZ) continue;
        const std::wstring file = registered.text();
        if (!is_existing_file(file)) continue;
        const size_t slash = file.find_last_of(L"\\/");
        if (slash == std::wstring::npos) continue;
        folders.push_back(file.substr(0, slash));
    }
    return folders;
}

// WMI's path is used whenever WMI is available, even if that path is empty. Fallback is used only
// when WMI is not available, and the type library search runs only on an empty result.
std::wstring lookup_executable_path(const std::wstring& executable, const std::wstring& type_library,
                                    const std::wstring& fallback, const WmiPathQuery& wmi) {
    const WmiPathAnswer answer = wmi(executable);
    std::wstring path = answer.available ? answer.path : fallback;
    if (!path.empty() || type_library.empty()) return path;
    for (const std::wstring& folder : type_library_folders(type_library)) {
        std::wstring candidate = folder + L"\\" + executable;
        // A later folder with a versioned file replaces an earlier match, so the last matching
        // folder wins.
        if (has_file_version(candidate)) path = std::move(candidate);
    }
    return path;
}
