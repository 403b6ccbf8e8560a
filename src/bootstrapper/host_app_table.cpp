/*
 * Holds the fixed table of host applications and the lookups over it. find_host_application scans
 * the rows in table order, testing key and then alternateKey. is_host_application checks whether a
 * name appears in a ";"-separated list, either given or taken from the process settings.
 * internet_explorer_fallback_path builds the default Internet Explorer location under Program
 * Files.
 */
#include "host_app_table.h"

#include <shlobj.h>

#include "settings.h"
#include "text.h"

namespace {

// host_application_table returns the rows in this order, and find_host_application returns the
// first match. Only the Internet Explorer row has an alternate key and a true
// programFilesFallback; only Project has a second executable; only InfoPath has a second type
// library; OneNote has none.
constexpr HostApplication kHostApplications[] = {
    {L"excel", nullptr, L"excel.exe", nullptr, L"Microsoft Excel", L"{00020813-0000-0000-C000-000000000046}",
     nullptr, false},
    {L"word", nullptr, L"winword.exe", nullptr, L"Microsoft Word", L"{00020905-0000-0000-C000-000000000046}",
     nullptr, false},
    {L"infopath", nullptr, L"infopath.exe", nullptr, L"Microsoft Office InfoPath",
     L"{FD34A360-115F-43CA-8D6F-BBD45FD6F828}", L"{FD34A370-115F-43CA-8D6F-BBD45FD6F828}", false},
    {L"access", nullptr, L"msaccess.exe", nullptr, L"Microsoft Access",
     L"{4AFFC9A0-5F99-101B-AF4E-00AA003F0F07}", nullptr, false},
    {L"outlook", nullptr, L"outlook.exe", nullptr, L"Microsoft Outlook",
     L"{00062FFF-0000-0000-C000-000000000046}", nullptr, false},
    {L"powerpoint", nullptr, L"powerpnt.exe", nullptr, L"Microsoft PowerPoint",
     L"{91493440-5A91-11CF-8700-00AA0060263B}", nullptr, false},
    {L"publisher", nullptr, L"mspub.exe", nullptr, L"Microsoft Publisher",
     L"{0002123C-0000-0000-C000-000000000046}", nullptr, false},
    {L"project", nullptr, L"msproject.exe", L"winproj.exe", L"Microsoft Project",
     L"{A7107640-94DF-1068-855E-00DD01075445}", nullptr, false},
    {L"mappoint", nullptr, L"mappoint.exe", nullptr, L"Microsoft MapPoint",
     L"{15A40120-24D2-4FDB-8155-5F65FCE7017F}", nullptr, false},
    {L"visio", nullptr, L"visio.exe", nullptr, L"Microsoft Visio", L"{00021A98-0000-0000-C000-000000000046}",
     nullptr, false},
    {L"frontpage", nullptr, L"frontpage.exe", nullptr, L"Microsoft FrontPage",
     L"{3824BCD5-7042-11CE-8E17-0020AF9F9648}", nullptr, false},
    {L"onenote", nullptr, L"onenote.exe", nullptr, L"Microsoft OneNote", nullptr, nullptr, false},
    {L"internet explorer", L"internetexplorer", L"iexplore.exe", nullptr, L"Internet Explorer",
     L"{EAB22AC0-30C1-11CF-A7EB-0000C05BAE0B}", nullptr, true},
};

}  // namespace

std::span<const HostApplication> host_application_table() {
    return kHostApplications;
}

const HostApplication* find_host_application(std::wstring_view key) {
    for (const HostApplication& row : kHostApplications) {
        // Both "Internet Explorer" and "INTERNETEXPLORER" find the Internet Explorer row.
        if (iequals(row.key, key)) return &row;
        if (row.alternateKey && iequals(row.alternateKey, key)) return &row;
    }
    return nullptr;
}

std::wstring internet_explorer_fallback_path() {
    // SHGetFolderPathW requires a MAX_PATH buffer; when it fails, the result is an empty string
    // rather than a partial path.
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return std::wstring(folder) + L"\\Internet Explorer\\iexplore.exe";
}

bool is_host_application(std::wstring_view host_applications, std::wstring_view name) {
    if (name.empty()) return false;  // an entry of blanks is trimmed to ""
    // Entries are trimmed by split_list, so "excel; Word" matches "word".
    for (const std::wstring& entry : split_list(host_applications))
        if (iequals(entry, name)) return true;
    return false;
}

bool is_host_application(std::wstring_view name) {
    // Reads the process-wide setting on each call, so a change to it is seen at once.
    return is_host_application(settings().hostApplications, name);
}
