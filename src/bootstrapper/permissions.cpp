/*
 * Resets the access list of files and folders the downloader keeps, and in administrator mode
 * their owner too, and judges whether an existing path below the owned root can be trusted.
 * PermissionReset sends its security writes, waits and owner lookups through a SecurityCalls
 * object; SystemSecurityCalls, handed out by system_security_calls, is the implementation that
 * calls the system. reset either empties the list so the object takes what its parent passes on,
 * or gives an administrator-mode folder a protected list from build_folder_dacl. The write is
 * retried with waits before it counts as failed.
 */
#include "permissions.h"

#include <cstring>
#include <memory>
#include <vector>

#include <sddl.h>

#include "hresult.h"
#include "text.h"
#include "unique_handle.h"
#include "engine_texts.h"

namespace {

class SystemSecurityCalls final : public SecurityCalls {
public:
    DWORD set_named_security_info(LPWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                                  PSID group, PACL dacl, PACL sacl) override {
        return SetNamedSecurityInfoW(path, type, info, owner, group, dacl, sacl);
    }
    void sleep(DWORD milliseconds) override { Sleep(milliseconds); }
    // Returns empty text on any failure. owner points into descriptor, so it is turned into text
    // while descriptor still holds that memory.
    std::wstring owner_sid(const std::wstring& path) override {
        PSID owner = nullptr;
        unique_local_memory descriptor;
        if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, descriptor.put()) != ERROR_SUCCESS)
            return {};
        return owner ? sid_text(owner) : std::wstring();
    }
    std::wstring default_owner_sid() override {
        // Worked out on the first call and cached in the static for the rest of the process.
        static const std::wstring owner = [this] {
            std::wstring recorded = recorded_owner_of_new_file();
            // If the probe file yields no owner, this falls back to the token's default owner.
            return recorded.empty() ? token_owner() : recorded;
        }();
        return owner;
    }

private:
    // The owner the file system records for a file this process creates: its
    // token's default owner on Windows; under Wine, which reports a
    // synthesised owner for files, the user, as for every file.
    std::wstring recorded_owner_of_new_file() {
        wchar_t folder[MAX_PATH + 1] = {};
        wchar_t probe[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        // A length above MAX_PATH means the folder did not fit the buffer. GetTempFileNameW with 0
        // creates the probe file on disk, hence the delete below.
        if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"qro", 0, probe)) return {};
        std::wstring owner = owner_sid(probe);
        DeleteFileW(probe);
        return owner;
    }
    static std::wstring token_owner() {
        unique_kernel_handle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
        DWORD size = 0;
        // Sizing call: it is expected to fail and report the needed size, which the second call
        // then fills.
        GetTokenInformation(token.get(), TokenOwner, nullptr, 0, &size);
        std::vector<BYTE> buffer(size ? size : 1);
        const bool known = size && GetTokenInformation(token.get(), TokenOwner, buffer.data(), size, &size);
        return known ? sid_text(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner) : std::wstring();
    }
    static std::wstring sid_text(PSID sid) {
        unique_local_memory text;
        // The text is allocated by the system and freed by unique_local_memory once it has been
        // copied into the returned string.
        if (!ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(text.put()))) return {};
        return static_cast<const wchar_t*>(text.get());
    }
};

// A block from the process heap, freed on every way out.
class HeapBlock {
public:
    explicit HeapBlock(SIZE_T size) : data_(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size)) {}
    ~HeapBlock() {
        if (data_) {
            // HeapFree can overwrite the last error, which an error path may still read after the
            // block goes out of scope.
            DWORD saved = GetLastError();
            HeapFree(GetProcessHeap(), 0, data_);
            SetLastError(saved);
        }
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    void* get() const { return data_; }

private:
    void* data_;
};

constexpr DWORD kMaxSidSize = 68;

constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
constexpr wchar_t kSystemSid[] = L"S-1-5-18";

// Users may read and run what the downloader keeps, never change it.
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// Entries pass down to both files and subfolders.
constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The protected list of an administrator-mode folder, built in storage.
bool build_folder_dacl(std::vector<BYTE>& storage, OperationError& error) {
    const struct {
        WELL_KNOWN_SID_TYPE sid;
        DWORD access;
    } entries[] = {
        {WinLocalSystemSid, FILE_ALL_ACCESS},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
        {WinBuiltinUsersSid, kReadAndExecute},
    };
    BYTE sids[3][kMaxSidSize] = {};
    DWORD size = sizeof(ACL);
    for (size_t i = 0; i < 3; ++i) {
        DWORD sidSize = kMaxSidSize;
        if (!CreateWellKnownSid(entries[i].sid, nullptr, sids[i], &sidSize)) {
            error.set(texts::kSidCreationFailed, GetLastError());
            return false;
        }
        // Each entry costs its ACE header and mask plus the SID, because the SID takes the place
        // of the ACE's SidStart field. Example: the SYSTEM SID is 12 bytes and each built-in
        // group's is 16, so the list takes 8 + 20 + 24 + 24 = 76 bytes.
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sids[i]);
    }
    storage.assign(size, 0);
    PACL dacl = reinterpret_cast<PACL>(storage.data());
    bool ok = InitializeAcl(dacl, size, ACL_REVISION) != FALSE;
    for (size_t i = 0; i < 3 && ok; ++i)
        ok = AddAccessAllowedAceEx(dacl, ACL_REVISION, kInheritedByAll, entries[i].access, sids[i]) != FALSE;
    if (!ok) error.set(texts::kSidCreationFailed, GetLastError());
    return ok;
}

}  // namespace

SecurityCalls& system_security_calls() {
    static SystemSecurityCalls calls;
    return calls;
}

bool PermissionReset::apply(const std::wstring& path, OperationError& error) const {
    return reset(path, false, error);
}

bool PermissionReset::apply_to_folder(const std::wstring& path, OperationError& error) const {
    return reset(path, true, error);
}

// Outside administrator mode, and for a path whose attributes cannot be read, nothing is
// untrusted. A reparse point always is, as is a path whose owner cannot be read.
bool PermissionReset::untrusted(const std::wstring& path) const {
    if (!administrator_mode_) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    const std::wstring owner = calls_->owner_sid(path);
    if (owner.empty()) return true;
    // Owners are compared as SID text, ignoring case.
    if (iequals(owner, kAdministratorsSid) || iequals(owner, kSystemSid)) return false;
    // What this run made carries its token's default owner: Administrators
    // for an elevated administrator, the user where a policy names the
    // creator as owner (and under Wine). By default an unelevated process of
    // the same user gives its own SID and so does not count.
    const std::wstring own = calls_->default_owner_sid();
    return own.empty() || !iequals(owner, own);
}

bool PermissionReset::untrusted_level(const std::wstring& path) const {
    // An empty root is rejected first, which also keeps back() below off an empty string.
    if (!administrator_mode_ || owned_root_.empty()) return false;
    std::wstring prefix = owned_root_;
    if (prefix.back() != L'\\') prefix += L'\\';
    // The trailing backslash keeps a sibling such as C:\Root2\x from matching the root C:\Root,
    // and the length test excludes the root itself.
    if (path.size() <= prefix.size() || !iequals(std::wstring_view(path).substr(0, prefix.size()), prefix))
        return false;
    return untrusted(path);
}

bool PermissionReset::reset(const std::wstring& path, bool folder, OperationError& error) const {
    // Only a folder in administrator mode is cut off from its parent; files and other folders stay
    // open to inheritance.
    const bool protect = folder && administrator_mode_;
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION | (protect ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);

    std::unique_ptr<HeapBlock> owner;
    if (administrator_mode_) {
        // Held through unique_ptr so that outside administrator mode owner stays null and no owner
        // is written.
        owner = std::make_unique<HeapBlock>(kMaxSidSize);
        if (!owner->get()) {
            error.set(texts::kSidAllocationFailed, GetLastError());
            return false;
        }
        DWORD size = kMaxSidSize;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, owner->get(), &size)) {
            error.set(texts::kSidCreationFailed, GetLastError());
            return false;
        }
        info |= OWNER_SECURITY_INFORMATION;
    }

    // An ACL with no entries: together with the unprotected flag the object
    // is left with what it inherits from its parent. A protected folder gets
    // its own entries instead.
    ACL empty_dacl;
    // dacl below points into this vector, so it must stay alive until the security write is done.
    std::vector<BYTE> folder_dacl;
    if (protect) {
        if (!build_folder_dacl(folder_dacl, error)) return false;
    } else if (!InitializeAcl(&empty_dacl, sizeof(empty_dacl), ACL_REVISION)) {
        error.set(texts::kSidCreationFailed, GetLastError());
        return false;
    }
    PACL dacl = protect ? reinterpret_cast<PACL>(folder_dacl.data()) : &empty_dacl;

    // SetNamedSecurityInfoW takes a writable path.
    HRESULT result = S_OK;
    HeapBlock path_copy((path.size() + 1) * sizeof(wchar_t));
    if (!path_copy.get()) {
        result = last_error_hresult();  // never S_OK for a failed allocation
    } else {
        memcpy(path_copy.get(), path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        // Tries up to kPermissionResetAttempts times, sleeping kPermissionResetWaitMs only between
        // tries; result keeps the last attempt's outcome.
        for (int attempt = 0; attempt < kPermissionResetAttempts; ++attempt) {
            if (attempt > 0) calls_->sleep(kPermissionResetWaitMs);
            DWORD code =
                calls_->set_named_security_info(static_cast<LPWSTR>(path_copy.get()), SE_FILE_OBJECT, info,
                                                owner ? owner->get() : nullptr, nullptr, dacl, nullptr);
            // The loop stops at the first code that converts to a successful HRESULT; the last
            // conversion is what the error below reports as its code.
            result = hresult_from_win32(code);
            if (SUCCEEDED(result)) break;
        }
    }
    if (FAILED(result)) {
        error.set(format(texts::kResetAclFailed, path.c_str()), static_cast<DWORD>(result));
        return false;
    }
    // Clears read-only, hidden and similar attributes; the outcome is ignored and does not change
    // the result.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return true;
}
