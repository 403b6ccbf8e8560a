#pragma once
// Deployment settings: one process-wide record filled from the string table
// before any worker starts, read-only afterwards (except where noted).
#include <windows.h>

#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "resource.h"

struct DeploymentSettings {
    std::wstring componentCodes;              // 132
    std::wstring installationUrl;             // 133
    std::wstring language;                    // 134
    std::wstring privileges;                  // 135, "/runasadministrator=true" may change it
    std::wstring productName;                 // 136
    std::wstring productCode;                 // 137
    std::wstring progressText;                // 138
    std::wstring application;                 // 139
    std::wstring hostApplications;            // 140
    std::wstring windowTitle;                 // 141
    std::wstring version;                     // 142
    std::wstring visible;                     // 143, switches may set "false"
    std::wstring managedConfigFile;           // not from the table; written by the managed host
    std::wstring updaterAutoStart;            // 146
    std::wstring id;                          // 147
    std::wstring updaterAutoDownload;         // 148
    std::wstring additionalInstallationUrls;  // 149
    std::wstring datedMirrorEnabled;          // 151
    std::wstring datedMirrorPrefix;           // 152
    std::wstring datedMirrorPath;             // 153
    std::wstring datedMirrorPeriod;           // 154
    std::wstring datedMirrorDomain;           // 155
    std::wstring reserved156;                 // 156, loaded, no effect
    std::wstring silent;                      // 157
    std::wstring uninstallPreviousVersions;   // 158
    std::wstring quietInUpdaterMode;          // 159
    std::wstring runningAppsButtons;          // 160
    std::wstring customErrorEnabled;          // 161
    std::wstring customErrorText;             // 162
    std::wstring customErrorLink;             // 163
};

// One string-table entry: its id, the field name publishers use, the member.
struct SettingField {
    UINT id;
    const wchar_t* name;
    std::wstring DeploymentSettings::*member;
};

// Every table-backed setting, in the order the loader reads them.
inline constexpr SettingField kSettingFields[] = {
    {IDS_COMPONENT_CODES, L"componentCodes", &DeploymentSettings::componentCodes},
    {IDS_INSTALLATION_URL, L"installationUrl", &DeploymentSettings::installationUrl},
    {IDS_LANGUAGE, L"language", &DeploymentSettings::language},
    {IDS_PRIVILEGES, L"privileges", &DeploymentSettings::privileges},
    {IDS_PRODUCT_NAME, L"productName", &DeploymentSettings::productName},
    {IDS_PRODUCT_CODE, L"productCode", &DeploymentSettings::productCode},
    {IDS_PROGRESS_TEXT, L"progressText", &DeploymentSettings::progressText},
    {IDS_APPLICATION, L"application", &DeploymentSettings::application},
    {IDS_HOST_APPLICATIONS, L"hostApplications", &DeploymentSettings::hostApplications},
    {IDS_WINDOW_TITLE, L"windowTitle", &DeploymentSettings::windowTitle},
    {IDS_VERSION, L"version", &DeploymentSettings::version},
    {IDS_VISIBLE, L"visible", &DeploymentSettings::visible},
    {IDS_UPDATER_AUTO_START, L"updaterAutoStart", &DeploymentSettings::updaterAutoStart},
    {IDS_ID, L"id", &DeploymentSettings::id},
    {IDS_UPDATER_AUTO_DOWNLOAD, L"updaterAutoDownload", &DeploymentSettings::updaterAutoDownload},
    {IDS_ADDITIONAL_INSTALLATION_URLS, L"additionalInstallationUrls", &DeploymentSettings::additionalInstallationUrls},
    {IDS_DATED_MIRROR_ENABLED, L"datedMirrorEnabled", &DeploymentSettings::datedMirrorEnabled},
    {IDS_DATED_MIRROR_PREFIX, L"datedMirrorPrefix", &DeploymentSettings::datedMirrorPrefix},
    {IDS_DATED_MIRROR_DOMAIN, L"datedMirrorDomain", &DeploymentSettings::datedMirrorDomain},
    {IDS_DATED_MIRROR_PATH, L"datedMirrorPath", &DeploymentSettings::datedMirrorPath},
    {IDS_DATED_MIRROR_PERIOD, L"datedMirrorPeriod", &DeploymentSettings::datedMirrorPeriod},
    {IDS_RESERVED_156, L"reserved156", &DeploymentSettings::reserved156},
    {IDS_SILENT, L"silent", &DeploymentSettings::silent},
    {IDS_UNINSTALL_PREVIOUS_VERSIONS, L"uninstallPreviousVersions", &DeploymentSettings::uninstallPreviousVersions},
    {IDS_QUIET_IN_UPDATER_MODE, L"quietInUpdaterMode", &DeploymentSettings::quietInUpdaterMode},
    {IDS_RUNNING_APPS_BUTTONS, L"runningAppsButtons", &DeploymentSettings::runningAppsButtons},
    {IDS_CUSTOM_ERROR_ENABLED, L"customErrorEnabled", &DeploymentSettings::customErrorEnabled},
    {IDS_CUSTOM_ERROR_TEXT, L"customErrorText", &DeploymentSettings::customErrorText},
    {IDS_CUSTOM_ERROR_LINK, L"customErrorLink", &DeploymentSettings::customErrorLink},
};

// The process-wide record.
DeploymentSettings& settings();

// Fills `out` from the string table of `module` (the executable, or a copy
// loaded as a data file): every id of kSettingFields in that order, an absent
// id gives an empty field; managedConfigFile is cleared. Never fails.
void LoadDeploymentSettings(HMODULE module, DeploymentSettings& out);

// Why value cannot stand in one of the downloader's folder names, or empty
// text when it can. `application`, `id` and `version` name the cache and
// updater folders and the pattern of the start-up deletions ("<application>_*"
// in a folder shared by every product): each must be a plain, non-empty name.
std::wstring folder_setting_problem(std::wstring_view value);

// The message for the first of `application`, `id` and `version` that cannot
// name a folder, or empty text when all three can.
std::wstring folder_settings_problem(const DeploymentSettings& settings);

// The installation URLs to fall back to, in the order to try them: the
// additional URLs, then the date-stamped mirror over http and https.
// `utcNow` picks the mirror's stamp date.
std::list<std::wstring> BuildAlternativeUrls(const DeploymentSettings& settings, const SYSTEMTIME& utcNow);

// Same, dated with the current UTC time.
std::list<std::wstring> BuildAlternativeUrls(const DeploymentSettings& settings);
