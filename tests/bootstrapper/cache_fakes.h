#pragma once
// Recording stand-ins for the system seams of the cache units.
#include <windows.h>
#include <sddl.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "folders.h"
#include "permissions.h"

// Records every SetNamedSecurityInfoW call with what it was given, and
// answers with the queued codes (success once they run out).
class RecordingSecurityCalls : public SecurityCalls {
public:
    struct Call {
        std::wstring path;
        SE_OBJECT_TYPE type;
        SECURITY_INFORMATION info;
        std::wstring owner;  // string SID, empty for none
        bool group = false;
        bool has_dacl = false;
        BYTE dacl_revision = 0;
        WORD dacl_aces = 0;
        std::wstring dacl_entries;  // "(A;<flags>;<mask>;<SID>)" per entry
        bool sacl = false;
    };

    std::vector<DWORD> answers;  // consumed front to back
    std::vector<Call> calls;
    std::vector<DWORD> sleeps;

    DWORD set_named_security_info(LPWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                                  PSID group, PACL dacl, PACL sacl) override {
        Call call{path, type, info, sid_text(owner), group != nullptr, dacl != nullptr,
                  0,    0,    L"",  sacl != nullptr};
        if (dacl) {
            call.dacl_revision = dacl->AclRevision;
            call.dacl_aces = dacl->AceCount;
            for (WORD i = 0; i < dacl->AceCount; ++i) {
                void* ace = nullptr;
                if (!GetAce(dacl, i, &ace)) continue;
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                wchar_t text[64];
                swprintf(text, 64, L"(%ls;0x%x;0x%lx;",
                         allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? L"A" : L"?",
                         allowed->Header.AceFlags, static_cast<unsigned long>(allowed->Mask));
                call.dacl_entries += text + sid_text(&allowed->SidStart) + L")";
            }
        }
        calls.push_back(call);
        if (answered_ < answers.size()) return answers[answered_++];
        return ERROR_SUCCESS;
    }
    void sleep(DWORD milliseconds) override { sleeps.push_back(milliseconds); }

    // Owners by path (compared without regard to case); the listed foreign
    // paths belong to another user, every other path to Administrators.
    static constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
    static constexpr const wchar_t* kSystem = L"S-1-5-18";
    static constexpr const wchar_t* kAnotherUser = L"S-1-5-21-1111-2222-3333-1002";
    std::vector<std::pair<std::wstring, std::wstring>> owners;
    std::vector<std::wstring> foreign;
    // The run's own default owner: a user, as where policy names the creator.
    std::wstring default_owner = L"S-1-5-21-1111-2222-3333-1001";
    std::vector<std::wstring> owner_queries;
    std::wstring owner_sid(const std::wstring& path) override {
        owner_queries.push_back(path);
        for (const auto& [owned, sid] : owners)
            if (same_path(owned, path)) return sid;
        for (const auto& f : foreign)
            if (same_path(f, path)) return kAnotherUser;
        return kAdministrators;
    }
    std::wstring default_owner_sid() override { return default_owner; }

    std::vector<std::wstring> paths() const {
        std::vector<std::wstring> out;
        for (auto& c : calls) out.push_back(c.path);
        return out;
    }

    static std::wstring sid_text(PSID sid) {
        if (!sid) return {};
        LPWSTR text = nullptr;
        if (!ConvertSidToStringSidW(sid, &text)) return L"<bad sid>";
        std::wstring out = text;
        LocalFree(text);
        return out;
    }

private:
    static bool same_path(const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    size_t answered_ = 0;
};

// The real file system, except that the listed paths (compared without
// regard to case) answer as junctions: Wine cannot make one.
class JunctionFileSystem : public FileSystemQueries {
public:
    std::vector<std::wstring> junctions;
    DWORD attributes(const std::wstring& path) override {
        DWORD found = GetFileAttributesW(path.c_str());
        for (const auto& junction : junctions)
            if (found != INVALID_FILE_ATTRIBUTES &&
                CompareStringOrdinal(junction.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL)
                found |= FILE_ATTRIBUTE_REPARSE_POINT;
        return found;
    }
};

// Folder queries answered from a table, a fixed clock, recorded waits.
class FakeFolderEnvironment : public FolderEnvironment {
public:
    struct Answer {
        int csidl;
        HRESULT result;
        std::wstring path;
    };
    std::vector<Answer> answers;
    SYSTEMTIME now{};
    std::vector<int> queried;
    std::vector<DWORD> sleeps;

    HRESULT folder_path(int csidl, std::wstring& path) override {
        queried.push_back(csidl);
        for (auto& a : answers)
            if (a.csidl == csidl) {
                if (SUCCEEDED(a.result)) path = a.path;
                return a.result;
            }
        return E_FAIL;
    }
    SYSTEMTIME local_time() override { return now; }
    void sleep(DWORD milliseconds) override { sleeps.push_back(milliseconds); }
    FileSystemQueries& file_system() override { return fs; }
    JunctionFileSystem fs;
};

// 09:05:03 on 7 March 2024.
inline SYSTEMTIME march_7_2024_090503() {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 3;
    return t;
}
