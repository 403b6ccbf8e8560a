/*
 * Writes text to a standard handle, turns Windows error codes into short messages, and makes a
 * scratch file beside a target path that is deleted unless released. write_text sends UTF-16
 * straight to a console and narrow()'s bytes to anything else. file_error tries a fixed phrase
 * table first, then the system's own text, then the bare number. TemporaryFile resolves the
 * target's folder, creates a uniquely named empty file there and deletes it on destruction unless
 * moved() cleared the path.
 */
#include "tool_io.h"

#include "text.h"
#include "wexception.h"

void write_text(DWORD which, const std::wstring& text) {
    HANDLE handle = GetStdHandle(which);
    // With no standard handle for `which`, the text is dropped without error.
    if (!handle || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    // GetConsoleMode succeeds only for a console; pipes and redirected files fail it and take the
    // byte branch.
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        const std::string bytes = narrow(text);
        WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

std::wstring file_error(std::wstring_view base, DWORD code) {
    const struct {
        DWORD code;
        const wchar_t* words;
    } phrases[] = {
        {ERROR_FILE_NOT_FOUND, L"file not found"},
        {ERROR_PATH_NOT_FOUND, L"folder not found"},
        {ERROR_ACCESS_DENIED, L"access denied"},
        {ERROR_SHARING_VIOLATION, L"the file is in use by another program"},
        {ERROR_LOCK_VIOLATION, L"the file is locked by another program"},
        {ERROR_FILE_EXISTS, L"the file already exists"},
        {ERROR_ALREADY_EXISTS, L"the file already exists"},
        {ERROR_DISK_FULL, L"the disk is full"},
        {ERROR_HANDLE_DISK_FULL, L"the disk is full"},
        {ERROR_INVALID_NAME, L"the name is not valid"},
        {ERROR_FILENAME_EXCED_RANGE, L"the name is too long"},
        {ERROR_DIRECTORY, L"not a folder"},
        {ERROR_WRITE_PROTECT, L"the medium is write-protected"},
    };
    std::wstring text(base);
    for (const auto& p : phrases)
        if (p.code == code) return text + L": " + p.words;
    // Zero means no code was reported, so the base stands alone.
    if (code == 0) return text;
    std::wstring system = trim(system_error_text(code));
    while (!system.empty() && system.back() == L'.') system.pop_back();
    // Empty system text, or text beginning "Error code", falls back to the number alone.
    if (system.empty() || system.starts_with(L"Error code"))
        return text + L": Windows error " + std::to_wstring(code);
    return text + L": " + system + L" (Windows error " + std::to_wstring(code) + L")";
}

void throw_file_error(std::wstring_view base, DWORD code) {
    throw windows_error(file_error(base, code), code);
}

TemporaryFile::TemporaryFile(const std::wstring& beside, const wchar_t* prefix) {
    // A first call with size 0 reports the buffer size including the terminator. The second call
    // returns the length without it, so the resize trims the terminator, and a failure returning 0
    // leaves `full` empty.
    DWORD size = GetFullPathNameW(beside.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size != 0) full.resize(GetFullPathNameW(beside.c_str(), size, full.data(), nullptr));
    if (full.empty())
        throw wexception(file_error(L"cannot resolve the path '" + beside + L"'", GetLastError()));
    // The folder keeps its trailing separator.
    const std::wstring folder = full.substr(0, full.find_last_of(L"\\/") + 1);
    // GetTempFileNameW needs room for its own 14 characters.
    wchar_t name[MAX_PATH + 1] = {};
    // With a unique value of 0, GetTempFileNameW creates the empty file itself, so from here on
    // the destructor must remove it.
    if (folder.size() >= MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), prefix, 0, name))
        throw wexception(file_error(L"cannot create a temporary file in '" + folder + L"'", GetLastError()));
    path_ = name;
}

TemporaryFile::~TemporaryFile() {
    // After moved() the path is empty, so the file now in place as the output is kept; a failed
    // delete is ignored.
    if (!path_.empty()) DeleteFileW(path_.c_str());
}
