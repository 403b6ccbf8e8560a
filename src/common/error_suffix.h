#pragma once
// The endings of failure texts, one family each. Callers pass the stem
// (a text without its final full stop) and the number; no caller formats
// one of these endings itself.
#include <string>
#include <string_view>

#include <windows.h>

// A failed Win32 call: "<stem>. Error: <code>." when code is not 0,
// "<stem>." otherwise.
std::wstring with_error_code(std::wstring_view stem, DWORD code);

// A failed COM or hosting call: "<stem> (HRESULT = 0x<hex>).".
std::wstring with_hresult(std::wstring_view stem, HRESULT result);

// An installer result quoted as it came: "<stem> (Error = <result>).".
std::wstring with_installer_result(std::wstring_view stem, UINT result);

// A finished failure text shown with its code: "<text> Error code: 0x<HEX>.".
std::wstring with_hex_error_code(std::wstring_view text, DWORD code);
