#pragma once
// Permission reset of a cached file or folder: no explicit access entries,
// permissions inherited from the parent, Administrators as owner in
// administrator mode, normal attributes. In administrator mode the folders
// the downloader creates get a protected list of their own instead (SYSTEM
// and Administrators full control, Users read and execute): below the
// shared application-data folder other users could otherwise swap a checked
// file or plant a junction.
#include <string>

#include <windows.h>
#include <aclapi.h>

#include "operation_error.h"

// The system calls a permission reset makes. A seam because Wine accepts
// SetNamedSecurityInfoW without applying anything, so tests look at the
// calls instead of the resulting ACL.
class SecurityCalls {
public:
    virtual ~SecurityCalls() = default;
    // SetNamedSecurityInfoW's contract: returns a Win32 code.
    virtual DWORD set_named_security_info(LPWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                          PSID owner, PSID group, PACL dacl, PACL sacl) = 0;
    virtual void sleep(DWORD milliseconds) = 0;
    // The owner of the file or folder as a string SID ("S-1-5-32-544");
    // empty when it cannot be read. Wine names the user as every owner.
    virtual std::wstring owner_sid(const std::wstring& path) = 0;
    // The owner this process gives what it creates (its token's default
    // owner, as the file system records it) as a string SID; empty when it
    // cannot be read.
    virtual std::wstring default_owner_sid() = 0;
};

// The real calls.
SecurityCalls& system_security_calls();

inline constexpr int kPermissionResetAttempts = 4;
inline constexpr DWORD kPermissionResetWaitMs = 2000;

class PermissionReset {
public:
    explicit PermissionReset(bool administrator_mode, SecurityCalls& calls = system_security_calls())
        : administrator_mode_(administrator_mode), calls_(&calls) {}

    bool administrator_mode() const { return administrator_mode_; }

    // Resets path; up to four attempts two seconds apart. False fills error.
    bool apply(const std::wstring& path, OperationError& error) const;

    // The same for a folder the downloader created: in administrator mode a
    // protected list that its files and folders inherit.
    bool apply_to_folder(const std::wstring& path, OperationError& error) const;

    // In administrator mode: whether an existing file or folder is a
    // junction or link, or is owned by anyone but Administrators, SYSTEM or
    // this process's default owner. Per user (and for a missing path) false.
    bool untrusted(const std::wstring& path) const;

    // A copy that also watches the levels a folder-tree creation meets below
    // root (the base folder): in administrator mode an existing level not
    // owned by Administrators or SYSTEM, or a junction, is not reused.
    PermissionReset below(const std::wstring& root) const {
        PermissionReset copy = *this;
        copy.owned_root_ = root;
        return copy;
    }
    const std::wstring& owned_root() const { return owned_root_; }
    // Whether an existing level below the root must be made anew.
    bool untrusted_level(const std::wstring& path) const;

private:
    bool reset(const std::wstring& path, bool folder, OperationError& error) const;

    bool administrator_mode_;
    SecurityCalls* calls_;
    std::wstring owned_root_;
};

