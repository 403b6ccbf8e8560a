/*
 * Joins a failure text's stem with the ending of its family from texts. For example,
 * with_error_code("Copy failed", 5) gives "Copy failed. Error: 5.", and code 0 gives just "Copy
 * failed.".
 */
#include "error_suffix.h"

#include "common_texts.h"
#include "text.h"

std::wstring with_error_code(std::wstring_view stem, DWORD code) {
    std::wstring text(stem);
    text += code != 0 ? format(texts::kErrorCodeEnding, static_cast<int>(code)) : std::wstring(L".");
    return text;
}

std::wstring with_hresult(std::wstring_view stem, HRESULT result) {
    // The cast to unsigned makes a failing HRESULT print as eight hex digits, such as 0x80070005.
    return std::wstring(stem) + format(texts::kHresultEnding, static_cast<unsigned>(result));
}

std::wstring with_installer_result(std::wstring_view stem, UINT result) {
    return std::wstring(stem) + format(texts::kInstallerResultEnding, static_cast<int>(result));
}

std::wstring with_hex_error_code(std::wstring_view text, DWORD code) {
    return std::wstring(text) + format(texts::kHexErrorCodeEnding, static_cast<unsigned>(code));
}
