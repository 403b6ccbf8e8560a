// Texts the shared error helpers put into failure messages. Tests compare them exactly.
#pragma once

namespace texts {

// System error texts: the fallback when Windows has no text.
inline constexpr wchar_t kNoSystemText[] = L"Error code: 0x%x";

// The endings error_suffix.h puts after a stem, one per family.
inline constexpr wchar_t kErrorCodeEnding[] = L". Error: %d.";
inline constexpr wchar_t kHresultEnding[] = L" (HRESULT = 0x%x).";
inline constexpr wchar_t kInstallerResultEnding[] = L" (Error = %d).";
inline constexpr wchar_t kHexErrorCodeEnding[] = L" Error code: 0x%X.";

// Settings that name the downloader's folders.
inline constexpr wchar_t kFolderSettingProblem[] = L"The '%s' setting of the downloader %s.";
inline constexpr wchar_t kFolderSettingEmpty[] = L"must not be empty: it names the downloader's folders";
inline constexpr wchar_t kFolderSettingNotAName[] =
    L"must be a plain folder name (none of \\ / : * ? \" < > |, not only dots, no dot or space at the end)";

}  // namespace texts
