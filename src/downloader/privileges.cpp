/*
 * Answers questions about the process token and starts the executable again elevated. IsElevated
 * reads the token's elevation flag on version 6 and later and falls back to administrators group
 * membership on earlier systems. NeedsElevatedRelaunch takes its token checks through the function
 * members of ElevationFacts and combines them with the configured privileges. LaunchElevated and
 * relaunch_arguments build a "runas" start that carries the relaunch switch.
 */
#include "privileges.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "switches.h"
#include "text.h"
#include "unique_handle.h"
#include "wexception.h"

bool IsElevated(DWORD osMajorVersion) {
    // Unlike the other checks here, a failing token call throws windows_error instead of returning
    // false.
    if (osMajorVersion < 6) return IsAdministratorMember(osMajorVersion);
    unique_kernel_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) throw windows_error(GetLastError());
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
        throw windows_error(GetLastError());
    return elevation.TokenIsElevated != 0;
}

namespace {

DWORD integrity_rid() {
    unique_kernel_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return 0;
    DWORD size = 0;
    // The first call only sizes the buffer, so it is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER.
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    if (size < sizeof(TOKEN_MANDATORY_LABEL)) return 0;
    std::vector<BYTE> buffer(size, 0);
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) return 0;
    auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
    PSID sid = label->Label.Sid;
    // The first subauthority of the label SID is the integrity level RID; 0 stands for a level
    // that could not be read.
    if (!sid || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return 0;
    return *GetSidSubAuthority(sid, 0);
}

}  // namespace

bool IsLowIntegrity() {
    DWORD rid = integrity_rid();
    // A level that could not be read counts as low.
    return rid == SECURITY_MANDATORY_LOW_RID || rid == 0;
}

bool IsAdministratorMember(DWORD osMajorVersion) {
    unique_kernel_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put())) return false;
    unique_kernel_handle tested;
    if (osMajorVersion >= 6) {
        TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
        DWORD size = 0;
        if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size)) return false;
        // A limited token holds the administrators group as deny-only, so the linked full token is
        // tested instead.
        if (type == TokenElevationTypeLimited) {
            TOKEN_LINKED_TOKEN linked = {};
            if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof(linked), &size))
                return false;
            tested.reset(linked.LinkedToken);
        }
    }
    // CheckTokenMembership needs an impersonation token, hence the duplicate at identification
    // level when no linked token was taken.
    if (!tested && !DuplicateToken(token.get(), SecurityIdentification, tested.put())) return false;
    // 68 bytes is SECURITY_MAX_SID_SIZE, enough for any SID.
    BYTE sid[68] = {};
    DWORD sidSize = sizeof(sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize)) return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(tested.get(), sid, &member)) return false;
    return member != FALSE;
}

bool IsAdministratorMode(const std::wstring& privileges) {
    // Any value other than "user", in any case, means administrator mode, and so does an empty
    // value.
    return !iequals(privileges, L"user");
}

bool NeedsElevatedRelaunch(const ElevationFacts& facts) {
    // Before version 6 there is never a relaunch. Administrator mode relaunches when the process
    // is not elevated; user mode relaunches only a low-integrity process.
    if (facts.osMajorVersion < 6) return false;
    if (IsAdministratorMode(facts.privileges)) return !facts.isElevated(facts.osMajorVersion);
    return facts.isLowIntegrity();
}

INT_PTR LaunchElevated(const std::wstring& executablePath, const std::wstring& arguments,
                       const std::wstring& executableFolder) {
    HINSTANCE result = ShellExecuteW(nullptr, L"runas", executablePath.c_str(), arguments.c_str(),
                                     executableFolder.c_str(), SW_SHOW);
    // ShellExecuteW returns a value greater than 32 on success and an error code otherwise.
    return reinterpret_cast<INT_PTR>(result);
}

std::wstring relaunch_arguments(const std::wstring& arguments) {
    // Empty arguments give the switch alone; "/x" gives "/x" followed by a space and the switch.
    return arguments.empty() ? std::wstring(kRelaunchedSwitch) : arguments + L' ' + kRelaunchedSwitch;
}
