#pragma once
// The text side of file paths and web addresses: joining, name and folder
// parts, the ".deploy" suffix. No file is touched; the only system calls
// are the path and URL combination of the shell's light-weight API, so the
// description reading that uses these also builds outside Windows.
#include <string>
#include <string_view>

// a + "\" + b with "/" in b taken as "\", "." and ".." resolved. Empty text
// when the result does not fit MAX_PATH or cannot be combined.
std::wstring path_join(std::wstring_view a, std::wstring_view b);

// b resolved against a as a URL, a taken as a folder. Empty text on failure.
std::wstring url_join(std::wstring_view a, std::wstring_view b);

// The text after the last "\" and, within that, after the last "/".
std::wstring file_name_part(std::wstring_view path);

// The text before the last separator; the whole text when the separator
// occurs nowhere or only as the first character.
std::wstring directory_part(std::wstring_view path, wchar_t separator = L'\\');

// The path a listed ".deploy" file ends up at: the path without the suffix
// (any case) when the file name is longer than the suffix, else the path
// itself (a file called just ".deploy" keeps its name).
std::wstring deploy_final_path(const std::wstring& path);
