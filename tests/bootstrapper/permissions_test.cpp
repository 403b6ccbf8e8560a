#include "permissions.h"

#include <gtest/gtest.h>

#include "cache_fakes.h"
#include "test_support.h"
#include "text.h"

using testing_support::TempDir;

namespace {

TEST(PermissionReset, CallsByMode) {
    struct {
        bool administrator_mode;
        SECURITY_INFORMATION info;
        const wchar_t* owner;
    } cases[] = {
        {false, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, L""},
        {true, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
         L"S-1-5-32-544"},
    };
    TempDir dir(L"qrcache");
    std::wstring path = dir / L"file.bin";
    ASSERT_TRUE(testing_support::write_file(path, "x"));
    for (auto& c : cases) {
        RecordingSecurityCalls security;
        OperationError error;
        ASSERT_TRUE(PermissionReset(c.administrator_mode, security).apply(path, error));
        ASSERT_EQ(security.calls.size(), 1u);
        auto& call = security.calls[0];
        EXPECT_EQ(call.path, path);
        EXPECT_EQ(call.type, SE_FILE_OBJECT);
        EXPECT_EQ(call.info, c.info);
        EXPECT_EQ(call.owner, c.owner);
        EXPECT_FALSE(call.group);
        EXPECT_FALSE(call.sacl);
        // An empty list, not a missing one: a missing DACL would grant everyone
        // everything instead of leaving the inherited entries.
        EXPECT_TRUE(call.has_dacl);
        EXPECT_EQ(call.dacl_aces, 0);
        EXPECT_EQ(call.dacl_revision, ACL_REVISION);
        EXPECT_TRUE(security.sleeps.empty());
        EXPECT_EQ(error.text, L"");
    }
}

TEST(PermissionReset, RetriesFourTimesTwoSecondsApart) {
    TempDir dir(L"qrcache");
    std::wstring path = dir / L"file.bin";
    for (size_t failures = 0; failures <= 4; ++failures) {
        ASSERT_TRUE(testing_support::write_file(path, "x"));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        RecordingSecurityCalls security;
        security.answers.assign(failures, ERROR_SHARING_VIOLATION);
        OperationError error;
        bool ok = PermissionReset(false, security).apply(path, error);

        EXPECT_EQ(ok, failures < 4) << failures;
        EXPECT_EQ(security.calls.size(), std::min<size_t>(failures + 1, 4)) << failures;
        EXPECT_EQ(security.sleeps, std::vector<DWORD>(std::min<size_t>(failures, 3), 2000)) << failures;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (ok) {
            EXPECT_EQ(error.text, L"");
            // Wine reports a normal file as archived.
            EXPECT_EQ(attributes & ~(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL), 0u) << failures;
        } else {
            EXPECT_EQ(error.text, L"Failed to reset the ACL on cached file: " + path + L".");
            EXPECT_EQ(error.code, 0x80070020u);
            EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// The system's own SetNamedSecurityInfoW, with the waits recorded instead of
// slept: its codes must come back as the reset's HRESULT.
class RealCallsRecordedWaits : public RecordingSecurityCalls {
public:
    DWORD set_named_security_info(LPWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                                  PSID group, PACL dacl, PACL sacl) override {
        RecordingSecurityCalls::set_named_security_info(path, type, info, owner, group, dacl, sacl);
        return system_security_calls().set_named_security_info(path, type, info, owner, group, dacl, sacl);
    }
};

TEST(PermissionReset, SystemCalls) {
    TempDir dir(L"qrcache");
    std::wstring path = dir / L"real.bin";
    ASSERT_TRUE(testing_support::write_file(path, "x"));
    for (bool administrator_mode : {false, true}) {
        RealCallsRecordedWaits security;
        OperationError error;
        EXPECT_TRUE(PermissionReset(administrator_mode, security).apply(path, error)) << error.text;
        EXPECT_TRUE(PermissionReset(administrator_mode, security).apply(dir.path() + L"", error))
            << error.text;
    }

    // What the test made carries this process's default owner (the user
    // under Wine, which names the user as every owner: which owners count as
    // ours is shown through the seam, below). A missing path has none.
    const std::wstring own = system_security_calls().default_owner_sid();
    EXPECT_EQ(own.rfind(L"S-1-5-", 0), 0u) << narrow(own);
    EXPECT_EQ(system_security_calls().owner_sid(path), own);
    EXPECT_EQ(system_security_calls().owner_sid(dir.path()), own);
    EXPECT_EQ(system_security_calls().owner_sid(dir / L"missing.bin"), L"");
    EXPECT_FALSE(PermissionReset(true).untrusted(dir.path()));

    RealCallsRecordedWaits security;
    OperationError error;
    std::wstring missing = dir / L"missing.bin";
    EXPECT_FALSE(PermissionReset(false, security).apply(missing, error));
    EXPECT_EQ(security.calls.size(), 4u);
    EXPECT_EQ(security.sleeps.size(), 3u);
    EXPECT_EQ(error.code, 0x80070002u);
    EXPECT_EQ(error.text, L"Failed to reset the ACL on cached file: " + missing + L".");
}

// A folder the downloader creates in administrator mode keeps other users
// out: a protected list of its own, inherited by what it holds, owned by
// Administrators. Per user it inherits like any file. (Wine applies no ACL,
// so the calls are what is checked.)
TEST(PermissionReset, FoldersInAdministratorModeGetAProtectedList) {
    TempDir dir(L"qrcache");
    const std::wstring folder = dir / L"folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const DWORD readExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    const std::wstring inherited = L"0x3";  // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
    const std::wstring expected =
        L"(A;" + inherited + L";0x1f01ff;S-1-5-18)(A;" + inherited + L";0x1f01ff;S-1-5-32-544)(A;" +
        inherited + L";" + format(L"0x%lx", static_cast<unsigned long>(readExecute)) + L";S-1-5-32-545)";
    {
        RecordingSecurityCalls security;
        OperationError error;
        ASSERT_TRUE(PermissionReset(true, security).apply_to_folder(folder, error)) << narrow(error.text);
        ASSERT_EQ(security.calls.size(), 1u);
        const auto& call = security.calls[0];
        EXPECT_EQ(call.info, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
                                 OWNER_SECURITY_INFORMATION);
        EXPECT_EQ(call.owner, L"S-1-5-32-544");
        EXPECT_EQ(call.dacl_entries, expected);
    }
    {
        RecordingSecurityCalls security;
        OperationError error;
        ASSERT_TRUE(PermissionReset(false, security).apply_to_folder(folder, error));
        ASSERT_EQ(security.calls.size(), 1u);
        EXPECT_EQ(security.calls[0].info, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION);
        EXPECT_EQ(security.calls[0].dacl_aces, 0);
    }
    // The real call accepts the list (Wine then ignores it).
    RealCallsRecordedWaits security;
    OperationError error;
    EXPECT_TRUE(PermissionReset(true, security).apply_to_folder(folder, error)) << narrow(error.text);
}

// Whose folders an administrator-mode run may reuse: Administrators',
// SYSTEM's and its own default owner's; not another user's, nor one whose
// owner cannot be read. Per user nothing is asked.
TEST(PermissionReset, TrustedOwners) {
    TempDir dir(L"qrcache");
    const std::wstring folder = dir / L"folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring own = RecordingSecurityCalls().default_owner;
    struct {
        std::wstring owner;
        std::wstring default_owner;
        bool untrusted;
    } cases[] = {
        {RecordingSecurityCalls::kAdministrators, own, false},
        {L"s-1-5-32-544", own, false},
        {RecordingSecurityCalls::kSystem, own, false},
        {own, own, false},
        {RecordingSecurityCalls::kAnotherUser, own, true},
        {L"S-1-5-32-545", own, true},  // Users
        {L"", own, true},              // unreadable
        {L"", L"", true},
        {own, L"", true},  // the default owner unknown: only the well-known owners count
    };
    for (const auto& c : cases) {
        RecordingSecurityCalls security;
        security.owners = {{folder, c.owner}};
        security.default_owner = c.default_owner;
        EXPECT_EQ(PermissionReset(true, security).untrusted(folder), c.untrusted)
            << narrow(c.owner) << " / " << narrow(c.default_owner);
        EXPECT_EQ(security.owner_queries, std::vector<std::wstring>{folder});
        EXPECT_FALSE(PermissionReset(false, security).untrusted(folder));
        EXPECT_EQ(security.owner_queries.size(), 1u);
    }
    // A missing path is not asked about: there is nothing to reuse.
    RecordingSecurityCalls security;
    security.foreign = {dir / L"missing"};
    EXPECT_FALSE(PermissionReset(true, security).untrusted(dir / L"missing"));
    EXPECT_TRUE(security.owner_queries.empty());
}

}  // namespace
