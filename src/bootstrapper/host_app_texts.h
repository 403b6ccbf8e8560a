#pragma once
// Texts of the running-applications question and its check box.
namespace texts {

// Filled with the plural marker, thirteen name slots, the marker and the marker.
inline constexpr wchar_t kRunningAppsQuestion[] =
    L"You have the following application%s running on your machine:\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  "
    L"%s\r\n"
    L"  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n\r\nPlease close the above "
    L"application%s for "
    L"the update process to complete.\r\n\r\nDo you want the application%s to start automatically after the "
    L"update "
    L"is installed?";
// Filled with the plural marker, thirteen name slots and the marker.
inline constexpr wchar_t kRunningAppsUpgrade[] =
    L"The upgrading has found the following program%s running on your\r\nmachine:\r\n\r\n- %s\r\n  %s\r\n  "
    L"%s\r\n"
    L"  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n  %s\r\n\r\nPlease close "
    L"application%s above to continue with the upgrading.";
// Stands in a name slot that no running application fills.
inline constexpr wchar_t kHostSlot[] = L"$host$";
// Filled with "this" and "" for one application, "these" and "s" for more.
inline constexpr wchar_t kRunningAppsCheckBox[] =
    L"Check if you want to run %s application%s automatically after the\r\nupgrade is installed\r\n";
inline constexpr wchar_t kThisApplication[] = L"this";
inline constexpr wchar_t kTheseApplications[] = L"these";
inline constexpr wchar_t kPluralMarker[] = L"s";

}  // namespace texts
