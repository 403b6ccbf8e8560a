#pragma once
// Win32 codes as HRESULTs, in one place for every unit that reports a
// failed system call through an HRESULT.
#include <windows.h>

// A Win32 code as an HRESULT (0x8007xxxx); 0 and values that already are
// HRESULTs (negative as LONG) pass through.
inline HRESULT hresult_from_win32(DWORD code) {
    if (static_cast<LONG>(code) <= 0) return static_cast<HRESULT>(code);
    return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

// The same for a call known to have failed: a missing code becomes E_FAIL,
// so the failure is never reported as S_OK.
inline HRESULT failure_hresult(DWORD code) {
    return code == 0 ? E_FAIL : hresult_from_win32(code);
}

inline HRESULT last_error_hresult() {
    return failure_hresult(GetLastError());
}
