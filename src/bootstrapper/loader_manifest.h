#pragma once
// The loader manifest of the installed product ("nvxloader.dll.manifest" in
// its install folder): the deployment's identity and update settings written
// into its `msi` section, and the folder registered as the uninstall entry's
// InstallLocation.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

#include "settings.h"

inline constexpr wchar_t kManifestFileName[] = L"nvxloader.dll.manifest";

// The value elements of `msi`, in the order they are searched and written.
inline constexpr std::size_t kManifestValueCount = 11;
inline constexpr std::array<const wchar_t*, kManifestValueCount> kManifestElements = {
    L"application",
    L"id",
    L"autoUpdateEnabled",
    L"installationUrl",
    L"additionalInstallationUrls",
    L"language",
    L"version",
    L"productCode",
    L"updaterAutoDownload",
    L"silent",
    L"appDataDirectory"};

// The section added when `msi` is missing: CR LF lines, none after the last.
std::wstring manifest_section_template();

// What one manifest update writes and where it registers the folder.
struct ManifestContent {
    std::array<std::wstring, kManifestValueCount> values;  // texts of kManifestElements, in order
    HKEY uninstall_root = HKEY_LOCAL_MACHINE;
    std::wstring product_code;  // names the uninstall key
};

// The texts of the settings: application in lower case, the configured
// installation URL, "true"/"false" for automatic updates, the base folder.
ManifestContent manifest_content(const DeploymentSettings& settings, bool automatic_updates,
                                 const std::wstring& base_folder);

// Markup characters of a value as entities, so that any value leaves a
// well-formed file ("&" and "<"; the rest reads the same either way).
std::wstring escape_manifest_value(std::wstring_view value);

// Updates folder's manifest and then registers the folder (result ignored).
// On failure error_text holds the reason and the file is as it was: the new
// text goes to a temporary file beside it that then replaces it.
bool update_loader_manifest(const std::wstring& folder, const ManifestContent& content,
                            std::wstring& error_text);

// Sets InstallLocation of the product's uninstall key under root to folder
// unless it already holds a non-empty text; the key is never created. True
// when the value was there already or reads back equal to folder.
bool register_install_location(HKEY root, const std::wstring& product_code, const std::wstring& folder);

// HKEY_CURRENT_USER for the "user" privileges setting, else HKEY_LOCAL_MACHINE.
HKEY uninstall_root(const std::wstring& privileges);

// Component code -> install folder ("" when not installed).
using InstallFolderLookup = std::function<std::wstring(const std::wstring& component_code)>;

// Updates the manifest of every component code's install folder, in order.
// True when at least one was updated; the last such folder becomes
// install_folder. Each failed folder leaves its text in error_text.
bool write_loader_manifests(const std::wstring& component_codes, const InstallFolderLookup& lookup,
                            const ManifestContent& content, std::wstring& install_folder,
                            std::wstring& error_text);
