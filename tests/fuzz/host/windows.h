#pragma once
// Host stand-in for the few Windows types, constants and calls the
// description reading names, so that it builds as a fuzz target outside
// Windows. Only what those units use; description_host.cpp implements the
// calls with the behaviour the reading relies on.
#include <cstddef>
#include <cstdint>

using BYTE = unsigned char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned;
using BOOL = int;
using LCID = DWORD;
using LCTYPE = DWORD;
using ATOM = WORD;
using HRESULT = LONG;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using HANDLE = void*;
using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;

#define WINAPI
#define FALSE 0
#define TRUE 1
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

inline constexpr DWORD MAX_PATH = 260;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

DWORD GetLastError();
int GetLocaleInfoW(LCID locale, LCTYPE type, wchar_t* data, int size);
DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** filePart);
