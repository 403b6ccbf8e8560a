/*
 * Answers Windows Installer questions through the InstallerQueries interface.
 * SystemInstallerQueries calls msi.dll through msi_api and answers "not installed" or
 * INSTALLSTATE_UNKNOWN when the library or an entry point is missing. The free functions build
 * decisions on any implementation: previous_version_decision and removal_permitted decide whether
 * an older product may be removed. find_installed_products marks installed records and fills their
 * folders through install_location, which reads registry-style paths with registry_location.
 */
#include "installer_queries.h"

#include <shlwapi.h>

#include "RegistryKey.h"
#include "msi_api.h"
#include "text.h"

namespace {

constexpr DWORD kAllContexts = 7;  // per-user managed, per-user, per-machine
constexpr wchar_t kEveryone[] = L"s-1-1-0";
// A length in characters; the buffer holds one more for the terminator.
constexpr DWORD kComponentPathLength = 2047;

class SystemInstallerQueries final : public InstallerQueries {
public:
    bool product_installed(const std::wstring& product_code) override {
        const MsiFunctions* api = msi_api();
        if (!api || !api->MsiGetProductInfoW) return false;
        wchar_t version[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        // The version text is read only to test whether the product is known; it is then
        // discarded.
        return api->MsiGetProductInfoW(product_code.c_str(), L"VersionString", version, &length) ==
               ERROR_SUCCESS;
    }

    bool installed_for_any_user(const std::wstring& product_code) override {
        const MsiFunctions* api = msi_api();
        if (!api || !api->MsiEnumProductsExW) return false;
        // 39 characters fit a braced product code GUID (38) plus its terminator.
        wchar_t found[39] = {};
        MSIINSTALLCONTEXT context{};
        // Index 0 asks only for the first match, so success means at least one installation exists
        // for the Everyone SID in some context.
        return api->MsiEnumProductsExW(product_code.c_str(), kEveryone, kAllContexts, 0, found, &context,
                                       nullptr, nullptr) == ERROR_SUCCESS;
    }

    INSTALLSTATE locate_component(const std::wstring& component_code, std::wstring& path) override {
        const MsiFunctions* api = msi_api();
        if (!api || !api->MsiLocateComponentW) return INSTALLSTATE_UNKNOWN;
        std::wstring buffer(kComponentPathLength + 1, L'\0');
        DWORD length = kComponentPathLength;
        const INSTALLSTATE state = api->MsiLocateComponentW(component_code.c_str(), buffer.data(), &length);
        // The API writes a shorter string into the oversized buffer, so the buffer is cut at the
        // first NUL.
        buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
        path = buffer;
        return state;
    }
};

// "<root>:<key>\<value>": the root digits are not consulted; the key is
// read for the user first, then for the machine.
std::wstring registry_location(const std::wstring& path) {
    // For example, "01:\SOFTWARE\App\Path" gives key "SOFTWARE\App" and value "Path"; text without
    // a colon or a backslash after it gives "".
    const std::size_t colon = path.find(L':');
    if (colon == std::wstring::npos) return {};
    std::wstring rest = path.substr(colon + 1);
    const std::size_t slash = rest.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    const std::wstring value_name = rest.substr(slash + 1);
    std::wstring key_path = rest.substr(0, slash);
    // Windows Installer writes "01:\SOFTWARE\..."; a key path may not
    // start with a separator.
    if (!key_path.empty() && key_path.front() == L'\\') key_path.erase(0, 1);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        RegistryKey key(root);
        if (key.open(key_path, KEY_READ) != ERROR_SUCCESS) continue;
        RegistryKey::Value value;
        if (key.query_value(value_name, value) == ERROR_SUCCESS && value.type == REG_SZ) return value.text();
        // A key that opens under HKCU ends the search even when its value is missing or not
        // REG_SZ; HKLM is read only when the HKCU key cannot be opened.
        return {};
    }
    return {};
}

}  // namespace

// A function-local static, built on first call and shared by all callers for the life of the
// process.
InstallerQueries& system_installer_queries() {
    static SystemInstallerQueries queries;
    return queries;
}

bool removal_permitted(InstallerQueries& queries, const std::wstring& product_code, bool administrator_mode) {
    // For example, in administrator mode, a product installed for another user but not for this
    // one gives false.
    if (!administrator_mode) return true;
    if (!queries.installed_for_any_user(product_code)) return true;
    return queries.product_installed(product_code);
}

std::wstring install_location(InstallerQueries& queries, const std::wstring& component_code) {
    std::wstring path;
    // Any state other than INSTALLSTATE_LOCAL, including absent or source-only, gives no location.
    if (queries.locate_component(component_code, path) != INSTALLSTATE_LOCAL) return {};
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that names neither a file nor a folder is read as a registry path.
    if (attributes == INVALID_FILE_ATTRIBUTES) return registry_location(path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path;
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

PreviousVersion previous_version_decision(InstallerQueries& queries, const ProductRecord& record,
                                          const std::wstring& product_code, bool administrator_mode) {
    // The product being installed is kept, matched by code without regard to case, even when it is
    // installed.
    if (iequals(record.productCode, product_code) || !queries.product_installed(record.productCode))
        return PreviousVersion::keep;
    if (!removal_permitted(queries, record.productCode, administrator_mode))
        return PreviousVersion::forbidden;
    return PreviousVersion::remove;
}

InstalledProducts find_installed_products(InstallerQueries& queries, std::vector<ProductRecord>& products,
                                          bool administrator_mode, bool elevated) {
    InstalledProducts found;
    for (ProductRecord& record : products) {
        if (!queries.product_installed(record.productCode)) continue;
        // A per-machine record in a non-administrator, unelevated run ends the scan. Records
        // before it keep their filled locations and may have set any_installed; later records are
        // left untouched.
        if (!record.scope.empty() && !administrator_mode && iequals(record.scope, L"perMachine") &&
            !elevated) {
            found.elevation_required = true;
            return found;
        }
        found.any_installed = true;
        record.installLocation = install_location(queries, record.component);
    }
    return found;
}
