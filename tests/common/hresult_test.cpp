#include <gtest/gtest.h>

#include "hresult.h"

namespace {

TEST(Hresult, Win32CodesAndFailures) {
    struct Case {
        DWORD code;
        DWORD asHresult;  // hresult_from_win32
        DWORD asFailure;  // failure_hresult
    };
    const Case cases[] = {
        {0, 0, 0x80004005u},  // no code: S_OK, but E_FAIL for a known failure
        {ERROR_FILE_NOT_FOUND, 0x80070002u, 0x80070002u},
        {ERROR_ACCESS_DENIED, 0x80070005u, 0x80070005u},
        {0x12345, 0x80072345u, 0x80072345u},  // only the low word is a Win32 code
        {0x80004005u, 0x80004005u, 0x80004005u},  // already an HRESULT
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<DWORD>(hresult_from_win32(c.code)), c.asHresult) << c.code;
        EXPECT_EQ(static_cast<DWORD>(failure_hresult(c.code)), c.asFailure) << c.code;
    }
    SetLastError(0);
    EXPECT_EQ(last_error_hresult(), E_FAIL);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(static_cast<DWORD>(last_error_hresult()), 0x80070005u);
}

}  // namespace
