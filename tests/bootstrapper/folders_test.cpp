#include "folders.h"

#include <shlobj.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "cache_fakes.h"
#include "file_ops.h"
#include "test_support.h"
#include "text.h"

using testing_support::TempDir;

namespace {

std::wstring folder_of(const TempDir& dir) {
    return dir.path().substr(0, dir.path().size() - 1);
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

SYSTEMTIME make_time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

TEST(FolderNames, TimeStampLeavesOutMinutesAndLeadingZeros) {
    const std::pair<SYSTEMTIME, const wchar_t*> cases[] = {
        {march_7_2024_090503(), L"20243793"},
        {make_time(2026, 12, 31, 23, 59, 58), L"202612312358"},
        {make_time(2025, 1, 1, 0, 42, 0), L"20251100"},
    };
    for (auto& [time, expected] : cases) EXPECT_EQ(time_stamp(time), expected);
}

TEST(FolderNames, CacheApplicationAndUpdaterFolders) {
    EXPECT_EQ(cache_folder_name(L"C:\\Base", L"Demo", march_7_2024_090503()), L"C:\\Base\\Demo_20243793");
    EXPECT_EQ(application_folder_name(L"C:\\Base", L"Demo"), L"C:\\Base\\demo");
    EXPECT_EQ(updater_folder_name(L"C:\\Base", L"Demo", L"{42-ID}", L"1.2"), L"C:\\Base\\demo\\{42-ID}\\1.2");
}

TEST(FolderNames, SystemEnvironmentFindsTheApplicationDataFolders) {
    // Only asks: nothing is created in the real folders.
    for (int csidl : {CSIDL_COMMON_APPDATA, CSIDL_INTERNET_CACHE, CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}) {
        std::wstring path;
        ASSERT_EQ(system_folder_environment().folder_path(csidl, path), S_OK) << csidl;
        EXPECT_TRUE(path.size() > 3 && path[1] == L':' && path.back() != L'\\') << path;
        DWORD attributes = GetFileAttributesW(path.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << path;
    }
    SYSTEMTIME now = system_folder_environment().local_time();
    EXPECT_GE(now.wYear, 2024);
}

// The base folder choice against folders in a temp folder.
class BaseFolder : public ::testing::Test {
protected:
    void SetUp() override {
        environment.now = march_7_2024_090503();
        for (auto name : {L"common", L"cache", L"local", L"roaming"})
            ASSERT_TRUE(CreateDirectoryW((root + L"\\" + name).c_str(), nullptr));
        default_answers();
    }
    void default_answers() {
        environment.answers = {
            {CSIDL_COMMON_APPDATA, S_OK, root + L"\\common"},
            {CSIDL_INTERNET_CACHE, S_OK, root + L"\\cache"},
            {CSIDL_LOCAL_APPDATA, S_OK, root + L"\\local"},
            {CSIDL_APPDATA, S_OK, root + L"\\roaming"},
        };
    }
    void answer(int csidl, HRESULT result, std::wstring path) {
        for (auto& a : environment.answers)
            if (a.csidl == csidl) a = {csidl, result, path};
    }
    bool choose(bool administrator_mode, bool low_integrity) {
        return choose_base_folder(administrator_mode, low_integrity, L"Demo", environment, base, error);
    }

    TempDir dir{L"qrcache"};
    std::wstring root = folder_of(dir);
    FakeFolderEnvironment environment;
    std::wstring base = L"unchanged";
    OperationError error;
};

TEST_F(BaseFolder, AdministratorModeUsesCommonAppData) {
    ASSERT_TRUE(choose(true, true));
    EXPECT_EQ(base, root + L"\\common");
    EXPECT_EQ(environment.queried, std::vector<int>{CSIDL_COMMON_APPDATA});
}

TEST_F(BaseFolder, LowIntegrityUsesTheInternetCacheLowFolder) {
    ASSERT_TRUE(choose(false, true));
    EXPECT_EQ(base, root + L"\\cache\\Low");
    EXPECT_EQ(environment.queried, std::vector<int>{CSIDL_INTERNET_CACHE});
}

TEST_F(BaseFolder, WritableLocalAppDataIsProbedAndCleanedUp) {
    ASSERT_TRUE(choose(false, false));
    EXPECT_EQ(base, root + L"\\local");
    EXPECT_EQ(environment.queried, std::vector<int>{CSIDL_LOCAL_APPDATA});
    EXPECT_EQ(environment.sleeps, std::vector<DWORD>{500});
    EXPECT_FALSE(exists(root + L"\\local\\Demo_20243793"));
}

TEST_F(BaseFolder, UnwritableLocalAppDataFallsBackToRoaming) {
    // A file where the local folder should be: nothing can be created in it.
    ASSERT_TRUE(testing_support::write_file(root + L"\\local-file", "x"));
    answer(CSIDL_LOCAL_APPDATA, S_OK, root + L"\\local-file");
    ASSERT_TRUE(choose(false, false));
    EXPECT_EQ(base, root + L"\\roaming");
    EXPECT_EQ(environment.queried, (std::vector<int>{CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}));
    EXPECT_TRUE(environment.sleeps.empty());
}

TEST_F(BaseFolder, FailedQueryLeavesTheBaseFolder) {
    struct {
        bool administrator_mode, low_integrity;
        int failing[2];
    } cases[] = {
        {true, false, {CSIDL_COMMON_APPDATA, 0}},
        {false, true, {CSIDL_INTERNET_CACHE, 0}},
        {false, false, {CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}},
    };
    for (auto& c : cases) {
        default_answers();
        for (int csidl : c.failing)
            if (csidl) answer(csidl, E_ACCESSDENIED, L"");
        base = L"unchanged";
        error = {};
        EXPECT_FALSE(choose(c.administrator_mode, c.low_integrity));
        EXPECT_EQ(base, L"unchanged");
        EXPECT_EQ(error.text, L"Failed to find local appdata directory.");
        EXPECT_EQ(error.code, static_cast<DWORD>(E_ACCESSDENIED));
    }
}

TEST_F(BaseFolder, FailedLocalQueryStillTriesRoaming) {
    answer(CSIDL_LOCAL_APPDATA, E_FAIL, L"");
    ASSERT_TRUE(choose(false, false));
    EXPECT_EQ(base, root + L"\\roaming");
}

TEST(OldCacheFolders, FoldersOfTheApplicationGoFilesAndOthersStay) {
    TempDir dir(L"qrcache");
    std::wstring base = folder_of(dir);
    for (auto name :
         {L"Demo_a\\nested\\deeper", L"Demo_2020111", L"Demo_z", L"Other_1", L"demo\\id\\1.2", L"DemoX"})
        ASSERT_TRUE(create_folder_tree_silently(base + L"\\" + name));
    ASSERT_TRUE(testing_support::write_file(base + L"\\Demo_a\\nested\\ro.dll", "x"));
    SetFileAttributesW((base + L"\\Demo_a\\nested\\ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(testing_support::write_file(base + L"\\Demo_notes.txt", "keep"));

    remove_old_cache_folders(base, L"Demo_*");

    for (auto gone : {L"Demo_a", L"Demo_2020111", L"Demo_z"})
        EXPECT_FALSE(exists(base + L"\\" + gone)) << gone;
    for (auto kept : {L"Demo_notes.txt", L"Other_1", L"demo\\id\\1.2", L"DemoX"})
        EXPECT_TRUE(exists(base + L"\\" + kept)) << kept;
}

// A junction among the old folders (one a user planted below the shared
// folder) stays with whatever it points to.
TEST(OldCacheFolders, JunctionsAreNotFollowed) {
    TempDir dir(L"qrcache");
    std::wstring base = folder_of(dir);
    for (auto name : {L"Demo_1\\inner", L"Demo_2\\inner", L"Demo_3"})
        ASSERT_TRUE(create_folder_tree_silently(base + L"\\" + name));
    ASSERT_TRUE(testing_support::write_file(base + L"\\Demo_2\\inner\\target.txt", "not ours"));
    JunctionFileSystem fs;
    fs.junctions = {base + L"\\Demo_2"};

    remove_old_cache_folders(base, L"Demo_*", fs);

    EXPECT_TRUE(exists(base + L"\\Demo_2\\inner\\target.txt"));
    EXPECT_FALSE(exists(base + L"\\Demo_1"));
    EXPECT_FALSE(exists(base + L"\\Demo_3"));
}

TEST(OldCacheFolders, NothingMatchingOrNoBaseFolder) {
    TempDir dir(L"qrcache");
    std::wstring base = folder_of(dir);
    ASSERT_TRUE(CreateDirectoryW((base + L"\\Other_1").c_str(), nullptr));
    remove_old_cache_folders(base, L"Demo_*");
    remove_old_cache_folders(base + L"\\missing", L"Demo_*");
    EXPECT_TRUE(exists(base + L"\\Other_1"));
}

// The whole preparation, with the base folder in a temp folder.
class Preparation : public ::testing::Test {
protected:
    void SetUp() override {
        environment.now = march_7_2024_090503();
        ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
        environment.answers = {{CSIDL_LOCAL_APPDATA, S_OK, base}};
        settings.application = L"Demo";
        settings.id = L"{ID}";
        settings.version = L"1.2";
        // Left by earlier runs.
        ASSERT_TRUE(create_folder_tree_silently(base + L"\\Demo_2020111\\sub"));
        ASSERT_TRUE(create_folder_tree_silently(base + L"\\demo\\{ID}\\1.2\\actions"));
        ASSERT_TRUE(testing_support::write_file(base + L"\\demo\\{ID}\\1.2\\actions\\old.dll", "x"));
    }

    TempDir dir{L"qrcache"};
    std::wstring base = folder_of(dir) + L"\\Local";
    FakeFolderEnvironment environment;
    RecordingSecurityCalls security;
    PermissionReset reset{false, security};
    FolderSettings settings;
    CacheFolders folders;
    OperationError error;
};

TEST_F(Preparation, FreshStart) {
    ASSERT_TRUE(prepare_cache_folders(settings, environment, reset, folders, error)) << error.text;
    EXPECT_EQ(folders.base, base);
    EXPECT_EQ(folders.cache, base + L"\\Demo_20243793");
    EXPECT_EQ(folders.application, base + L"\\demo");
    EXPECT_EQ(folders.updater, base + L"\\demo\\{ID}\\1.2");
    EXPECT_TRUE(exists(folders.cache));
    EXPECT_FALSE(exists(base + L"\\Demo_2020111"));
    EXPECT_FALSE(exists(folders.updater));
    EXPECT_TRUE(exists(base + L"\\demo\\{ID}"));
    EXPECT_EQ(security.paths(), std::vector<std::wstring>{folders.cache});
}

TEST_F(Preparation, ResumedRunKeepsItsFolderAndEarlierOnes) {
    folders.cache = base + L"\\Demo_20201231";
    folders.application = L"C:\\given";
    ASSERT_TRUE(prepare_cache_folders(settings, environment, reset, folders, error)) << error.text;
    EXPECT_EQ(folders.cache, base + L"\\Demo_20201231");
    EXPECT_EQ(folders.application, L"C:\\given");
    EXPECT_TRUE(exists(folders.cache));
    EXPECT_TRUE(exists(base + L"\\Demo_2020111\\sub"));
    EXPECT_EQ(security.paths(), std::vector<std::wstring>{folders.cache});
}

TEST_F(Preparation, ExistingResumeFolderIsKeptAsItIs) {
    folders.cache = base + L"\\Demo_2020111";
    ASSERT_TRUE(prepare_cache_folders(settings, environment, reset, folders, error));
    EXPECT_TRUE(exists(base + L"\\Demo_2020111\\sub"));
    EXPECT_TRUE(security.calls.empty());
}

// "/afterreboot" names the folder the exit clean-up deletes: anything but a
// cache folder of this application in the base folder starts a fresh run and
// is left alone, with its files.
TEST_F(Preparation, ResumeFolderOnlyOfTheFormARunCreates) {
    TempDir other(L"qrunrelated");
    const std::wstring unrelated = folder_of(other);
    ASSERT_TRUE(testing_support::write_file(unrelated + L"\\precious.txt", "keep"));
    ASSERT_TRUE(testing_support::write_file(base + L"\\Demo_77", "a file, not a folder"));
    ASSERT_TRUE(create_folder_tree_silently(base + L"\\Demo_55"));
    struct Case {
        std::wstring given;
        bool kept;
    };
    const Case cases[] = {
        {base + L"\\Demo_20201231", true},
        {base + L"\\DEMO_4", true},
        {unrelated, false},
        {L"C:\\", false},
        {L"C:", false},
        {base, false},
        {base + L"\\", false},
        {base + L"\\Demo_", false},
        {base + L"\\Demo_12x", false},
        {base + L"\\Demo_1\\sub", false},
        {base + L"\\Demo_1\\..\\..\\x", false},
        {base + L"\\Demo_1\\..", false},
        {base + L"\\Other_1", false},
        {base + L"\\demo", false},
        {base + L"/Demo_1", false},
        {base + L"\\Demo_77", false},  // a file
        {base + L"\\Demo_55", false},  // a junction (below)
    };
    environment.fs.junctions = {base + L"\\Demo_55"};
    for (const Case& c : cases) {
        CacheFolders given;
        given.cache = c.given;
        error = {};
        ASSERT_TRUE(prepare_cache_folders(settings, environment, reset, given, error)) << error.text;
        if (c.kept) {
            EXPECT_EQ(given.cache, c.given) << narrow(c.given);
        } else {
            EXPECT_EQ(given.cache, base + L"\\Demo_20243793") << narrow(c.given);
            // What the exit clean-up does with the cache folder.
            EXPECT_TRUE(delete_folder_tree(given.cache)) << narrow(c.given);
        }
        EXPECT_TRUE(exists(unrelated + L"\\precious.txt")) << narrow(c.given);
    }
    EXPECT_TRUE(exists(base + L"\\Demo_77"));
}

TEST_F(Preparation, UpdaterFolderThatIsAJunctionIsNotEntered) {
    const std::wstring updater = base + L"\\demo\\{ID}\\1.2";
    environment.fs.junctions = {updater};
    ASSERT_TRUE(prepare_cache_folders(settings, environment, reset, folders, error)) << error.text;
    EXPECT_TRUE(exists(updater + L"\\actions\\old.dll"));
}

// In administrator mode a fresh cache folder's name can be guessed: one that
// someone else made in advance and that survived the removal of old folders
// (a junction, say) is not reused but set aside, never entered, and made
// anew with the protected list.
TEST_F(Preparation, AdministratorModeRemakesACacheFolderSomeoneElseMade) {
    settings.administrator_mode = true;
    environment.answers = {{CSIDL_COMMON_APPDATA, S_OK, base}};
    PermissionReset admin{true, security};
    const std::wstring cache = base + L"\\Demo_20243793";
    ASSERT_TRUE(create_folder_tree_silently(cache + L"\\sub"));
    ASSERT_TRUE(testing_support::write_file(cache + L"\\sub\\setup.exe", "planted"));
    environment.fs.junctions = {cache};
    security.foreign = {cache};
    ASSERT_TRUE(prepare_cache_folders(settings, environment, admin, folders, error)) << narrow(error.text);
    EXPECT_EQ(folders.cache, cache);
    EXPECT_TRUE(exists(cache));
    EXPECT_FALSE(exists(cache + L"\\sub\\setup.exe"));
    EXPECT_EQ(testing_support::read_file(cache + L".untrusted\\sub\\setup.exe"), "planted");
    ASSERT_EQ(security.paths(), std::vector<std::wstring>{cache});
    EXPECT_EQ(security.calls[0].info,
              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
}

// A resumed run ("/afterreboot") in administrator mode reuses its folder
// only when Administrators, SYSTEM or the run's own default owner own it.
// Anyone else's folder may hold files swapped after the first run checked
// them: the run starts in a fresh, empty folder (so every file is fetched
// again) and leaves that folder, its files and the earlier folders as they
// are. Per user nothing is asked.
TEST_F(Preparation, ResumedFolderOnlyWhenOwnedByAdministratorsSystemOrTheRun) {
    const std::wstring fresh = base + L"\\Demo_20243793";
    struct Case {
        const char* name;
        bool administrator_mode;
        std::wstring resumed;
        std::wstring owner;
        std::wstring used;
    };
    const std::wstring resumed = base + L"\\Demo_20201231";
    const Case cases[] = {
        {"administrators", true, resumed, RecordingSecurityCalls::kAdministrators, resumed},
        {"system", true, resumed, RecordingSecurityCalls::kSystem, resumed},
        {"default owner", true, resumed, security.default_owner, resumed},
        {"another user", true, resumed, RecordingSecurityCalls::kAnotherUser, fresh},
        {"unreadable owner", true, resumed, L"", fresh},
        // The same time stamp as now: the fresh folder must not be that one.
        {"another user, same name", true, fresh, RecordingSecurityCalls::kAnotherUser, fresh + L"0"},
        {"per user, another user", false, resumed, RecordingSecurityCalls::kAnotherUser, resumed},
        {"per user, unreadable owner", false, resumed, L"", resumed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(create_folder_tree_silently(c.resumed + L"\\sub"));
        ASSERT_TRUE(testing_support::write_file(c.resumed + L"\\sub\\setup.exe", "first run's"));
        settings.administrator_mode = c.administrator_mode;
        environment.answers = {
            {c.administrator_mode ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA, S_OK, base}};
        RecordingSecurityCalls calls;
        calls.owners = {{c.resumed, c.owner}};
        CacheFolders given;
        given.cache = c.resumed;
        error = {};
        ASSERT_TRUE(prepare_cache_folders(settings, environment, PermissionReset(c.administrator_mode, calls),
                                          given, error))
            << narrow(error.text);

        EXPECT_EQ(given.cache, c.used);
        EXPECT_TRUE(exists(c.used));
        // The resumed folder as it was, in every case; and no earlier folder removed.
        EXPECT_EQ(testing_support::read_file(c.resumed + L"\\sub\\setup.exe"), "first run's");
        EXPECT_FALSE(exists(c.resumed + L".untrusted"));
        EXPECT_TRUE(exists(base + L"\\Demo_2020111\\sub"));
        if (c.used != c.resumed) {
            EXPECT_EQ(calls.paths(), std::vector<std::wstring>{c.used});  // made by the run
            EXPECT_FALSE(exists(c.used + L"\\sub"));
            EXPECT_TRUE(delete_folder_tree(c.used));
        } else {
            EXPECT_TRUE(calls.calls.empty());
        }
        if (!c.administrator_mode) {
            EXPECT_TRUE(calls.owner_queries.empty());
        }
        EXPECT_TRUE(delete_folder_tree(c.resumed));
    }
}

// The updater folder (the updater service runs from it) in administrator
// mode: each existing level below the base folder must be owned by
// Administrators, SYSTEM or the run, else it is set aside with everything
// below it, untouched, and the updater folder is made anew when files are
// placed. Here the earlier updater folder is in use, so a trusted one is
// kept as it is.
TEST_F(Preparation, UpdaterFolderLevelsSomeoneElseOwnsAreSetAside) {
    const std::wstring updater = base + L"\\demo\\{ID}\\1.2";
    const std::wstring levels[] = {base + L"\\demo", base + L"\\demo\\{ID}", updater};
    struct Case {
        const char* name;
        bool administrator_mode;
        int level;  // index into levels
        std::wstring owner;
        bool set_aside;
    };
    const Case cases[] = {
        {"administrators", true, 0, RecordingSecurityCalls::kAdministrators, false},
        {"system", true, 1, RecordingSecurityCalls::kSystem, false},
        {"default owner", true, 2, security.default_owner, false},
        {"another user: application level", true, 0, RecordingSecurityCalls::kAnotherUser, true},
        {"another user: id level", true, 1, RecordingSecurityCalls::kAnotherUser, true},
        {"another user: version level", true, 2, RecordingSecurityCalls::kAnotherUser, true},
        {"unreadable owner", true, 1, L"", true},
        {"per user, another user", false, 0, RecordingSecurityCalls::kAnotherUser, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(create_folder_tree_silently(updater + L"\\actions"));
        ASSERT_TRUE(testing_support::write_file(updater + L"\\actions\\old.dll", "theirs"));
        settings.administrator_mode = c.administrator_mode;
        environment.answers = {
            {c.administrator_mode ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA, S_OK, base}};
        std::vector<std::wstring> asked;
        settings.updater_folder_in_use = [&asked](const std::wstring& folder) {
            asked.push_back(folder);
            return true;
        };
        RecordingSecurityCalls calls;
        const std::wstring level = levels[c.level];
        calls.owners = {{level, c.owner}};
        CacheFolders given;
        error = {};
        ASSERT_TRUE(prepare_cache_folders(settings, environment, PermissionReset(c.administrator_mode, calls),
                                          given, error))
            << narrow(error.text);
        EXPECT_EQ(given.updater, updater);

        const std::wstring moved = level + L".untrusted" + updater.substr(level.size());
        if (c.set_aside) {
            EXPECT_FALSE(exists(level));
            EXPECT_EQ(testing_support::read_file(moved + L"\\actions\\old.dll"), "theirs");
            EXPECT_TRUE(asked.empty());
            // What the placement of the first updater file then does.
            ASSERT_TRUE(create_folder_tree(updater, PermissionReset(true, calls), error))
                << narrow(error.text);
            EXPECT_FALSE(exists(updater + L"\\actions"));
        } else {
            EXPECT_EQ(testing_support::read_file(updater + L"\\actions\\old.dll"), "theirs");
            EXPECT_EQ(asked, std::vector<std::wstring>{updater});
            EXPECT_FALSE(exists(level + L".untrusted"));
        }
        // Only the levels below the base folder are asked about; per user none.
        if (c.administrator_mode) {
            for (const auto& queried : calls.owner_queries) EXPECT_NE(queried, base);
            EXPECT_NE(std::find(calls.owner_queries.begin(), calls.owner_queries.end(), level),
                      calls.owner_queries.end());
        } else {
            EXPECT_TRUE(calls.owner_queries.empty());
        }
        if (c.set_aside) {
            EXPECT_TRUE(delete_folder_tree(level + L".untrusted"));
        }
        EXPECT_TRUE(delete_folder_tree(base + L"\\demo"));
        EXPECT_TRUE(delete_folder_tree(given.cache));
    }
}

// The pass itself: below the root, a level that is not ours is set aside
// with what it holds, untouched, and made anew; the root and what is above
// it are never touched; per user nothing is queried.
TEST_F(Preparation, ForeignLevelsBelowTheRootAreMadeAnew) {
    const std::wstring tree = base + L"\\demo\\{ID}\\1.2";
    ASSERT_TRUE(testing_support::write_file(tree + L"\\actions\\old.dll", "x"));
    security.foreign = {base, base + L"\\demo\\{ID}"};
    PermissionReset admin{true, security};
    ASSERT_TRUE(create_folder_tree(tree, admin.below(base), error)) << narrow(error.text);
    EXPECT_TRUE(exists(tree));
    EXPECT_FALSE(exists(tree + L"\\actions"));
    EXPECT_TRUE(exists(base + L"\\demo"));
    EXPECT_EQ(testing_support::read_file(base + L"\\demo\\{ID}.untrusted\\1.2\\actions\\old.dll"), "x");
    EXPECT_EQ(security.paths(), (std::vector<std::wstring>{base + L"\\demo\\{ID}", tree}));

    // A second foreign level of the same name goes beside the first.
    security.calls.clear();
    security.foreign = {base + L"\\demo\\{ID}\\1.2"};
    ASSERT_TRUE(create_folder_tree(tree, admin.below(base), error)) << narrow(error.text);
    EXPECT_TRUE(exists(base + L"\\demo\\{ID}\\1.2.untrusted"));
    security.foreign = {base + L"\\demo\\{ID}"};
    ASSERT_TRUE(create_folder_tree(tree, admin.below(base), error)) << narrow(error.text);
    EXPECT_TRUE(exists(base + L"\\demo\\{ID}.untrusted2"));
    EXPECT_TRUE(exists(base + L"\\demo\\{ID}.untrusted\\1.2\\actions\\old.dll"));

    ASSERT_TRUE(testing_support::write_file(tree + L"\\kept.dll", "x"));
    security.calls.clear();
    security.owner_queries.clear();
    ASSERT_TRUE(create_folder_tree(tree, reset.below(base), error));  // per user
    EXPECT_TRUE(exists(tree + L"\\kept.dll"));
    EXPECT_TRUE(security.owner_queries.empty());
    EXPECT_TRUE(security.calls.empty());
}

TEST_F(Preparation, FailuresEndThePreparation) {
    environment.answers = {};
    EXPECT_FALSE(prepare_cache_folders(settings, environment, reset, folders, error));
    EXPECT_EQ(error.text, L"Failed to find local appdata directory.");
    EXPECT_TRUE(exists(base + L"\\Demo_2020111"));

    // A base folder that is a file: the cache folder cannot be made below it.
    ASSERT_TRUE(testing_support::write_file(base + L"\\file", "x"));
    settings.administrator_mode = true;
    environment.answers = {{CSIDL_COMMON_APPDATA, S_OK, base + L"\\file"}};
    folders = {};
    error = {};
    EXPECT_FALSE(prepare_cache_folders(settings, environment, reset, folders, error));
    EXPECT_EQ(folders.cache, base + L"\\file\\Demo_20243793");
    EXPECT_EQ(error.text.rfind(L"Failed to create directory (" + folders.cache + L"). Error: ", 0), 0u)
        << error.text;
}

}  // namespace
