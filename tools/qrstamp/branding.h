#pragma once
// A publisher's branding of the downloader copy: its icons (groups 108, 200
// and 201) and the strings of its version block. Applied to the temporary
// copy by the stamper, read back before the copy is moved into place.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One image of an .ico file with its directory entry.
struct IconImage {
    BYTE width = 0, height = 0, colors = 0;
    WORD planes = 0, bitCount = 0;
    std::vector<std::uint8_t> bytes;
};

// The images of an .ico file. Throws wexception naming the file and the fault.
std::vector<IconImage> read_icon_file(const std::wstring& path);

// The icon groups the downloader has; a publisher may replace each.
inline constexpr WORD kIconGroups[] = {108, 200, 201};

// The version-block strings a publisher may set; "OriginalFilename" is not
// among them (the start-up check reads it).
inline constexpr const wchar_t* kVersionStrings[] = {L"CompanyName", L"ProductName", L"FileDescription",
                                                     L"FileVersion", L"LegalCopyright"};

struct Branding {
    std::map<WORD, std::vector<IconImage>> icons;         // by group id
    std::map<std::wstring, std::wstring> versionStrings;  // by the name in kVersionStrings
    bool empty() const { return icons.empty() && versionStrings.empty(); }
};

// Adds "--icon <file.ico>" (group 108) or "--icon <group>=<file.ico>".
void add_icon_option(Branding& branding, const std::wstring& value);
// Adds "--version-info <name>=<value>".
void add_version_info_option(Branding& branding, const std::wstring& value);

// Writes the branding into the program file at `path` and reads it back.
// Throws wexception; the caller discards the file then.
void apply_branding(const std::wstring& path, const Branding& branding);

// The version-block strings of a program (first translation), by name.
std::map<std::wstring, std::wstring> read_version_strings(const std::wstring& path);

// The images of an icon group of a program, in the group's order.
std::vector<std::vector<std::uint8_t>> read_icon_group(const std::wstring& path, WORD group);
