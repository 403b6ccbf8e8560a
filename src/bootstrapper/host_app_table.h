#pragma once
// The host applications the installed product lives in: the fixed table of
// programs the `hostApplications` setting may name, and the membership test
// over that setting.
#include <span>
#include <string>
#include <string_view>

struct HostApplication {
    const wchar_t* key;                // as written in the setting, compared without case
    const wchar_t* alternateKey;       // a second spelling, or null
    const wchar_t* executable;         // tested first
    const wchar_t* secondExecutable;   // tested only when the first is not running, or null
    const wchar_t* displayName;        // what the user and the updater see
    const wchar_t* typeLibrary;        // HKCR\TypeLib id, or null
    const wchar_t* secondTypeLibrary;  // tried when the first gives no path, or null
    bool programFilesFallback;         // path under Program Files when WMI is missing
};

// Every row, in table order.
std::span<const HostApplication> host_application_table();

// The row whose key (or second spelling) equals key without regard to case;
// null when none does.
const HostApplication* find_host_application(std::wstring_view key);

// Where Internet Explorer lies when nothing better is known: the Program
// Files folder followed by "\Internet Explorer\iexplore.exe".
std::wstring internet_explorer_fallback_path();

// True when one ";"-separated entry of host_applications (items trimmed)
// equals name without regard to case; false for an empty setting.
bool is_host_application(std::wstring_view host_applications, std::wstring_view name);

// The same over the process-wide `hostApplications` setting.
bool is_host_application(std::wstring_view name);
