#pragma once
// Host stand-in for the path and URL combination path_names.cpp calls
// (see windows.h here); description_host.cpp implements them.
#include "windows.h"

wchar_t* PathCombineW(wchar_t* destination, const wchar_t* folder, const wchar_t* file);
HRESULT UrlCombineW(const wchar_t* base, const wchar_t* relative, wchar_t* combined, DWORD* size, DWORD flags);
