#pragma once
// version.dll, reached at run time from the system folder (it is not among
// the libraries Windows refuses to look for beside the program). Each
// function has the system function's contract; a missing library fails with
// ERROR_MOD_NOT_FOUND.
#include <windows.h>

namespace ver {

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);

}  // namespace ver
