#include "msi_api.h"

#include <string>

namespace {

// GetProcAddress hands out one generic type; going through void(*)() keeps
// the conversion to the real type free of cast warnings on every compiler.
template <typename Function>
void resolve(HMODULE module, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

MsiFunctions load() {
    MsiFunctions api;
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return api;
    const std::wstring path = std::wstring(folder) + L"\\msi.dll";
    api.msi = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!api.msi) return api;
    resolve(api.msi, "MsiGetProductInfoW", api.MsiGetProductInfoW);
    resolve(api.msi, "MsiEnumProductsExW", api.MsiEnumProductsExW);
    resolve(api.msi, "MsiLocateComponentW", api.MsiLocateComponentW);
    resolve(api.msi, "MsiCloseHandle", api.MsiCloseHandle);
    resolve(api.msi, "MsiSetInternalUI", api.MsiSetInternalUI);
    resolve(api.msi, "MsiOpenProductW", api.MsiOpenProductW);
    resolve(api.msi, "MsiOpenPackageW", api.MsiOpenPackageW);
    resolve(api.msi, "MsiSetPropertyW", api.MsiSetPropertyW);
    resolve(api.msi, "MsiDoActionW", api.MsiDoActionW);
    resolve(api.msi, "MsiSetExternalUIRecord", api.MsiSetExternalUIRecord);
    return api;
}

}  // namespace

const MsiFunctions* msi_api() {
    // Loaded on first use; the static's initialisation is thread-safe.
    static const MsiFunctions table = load();
    return table.msi ? &table : nullptr;
}
