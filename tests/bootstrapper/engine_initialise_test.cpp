// The engine's initialisation names the updater and its service and
// prepares the folders; the exit clean-up removes only what a finished
// initialisation prepared.
#include <gtest/gtest.h>
#include <shlobj.h>

#include "Bootstrapper.h"
#include "engine_texts.h"
#include "settings.h"
#include "test_support.h"
#include "wexception.h"

namespace {

using testing_support::TempDir;

const std::wstring kId = L"0123456789abcdef0123456789abcdef";

// Every folder query answers base (or fails).
class BaseFolder : public FolderEnvironment {
public:
    // The result defaults to S_OK; a failing result leaves path untouched and is returned from
    // every query, whatever folder id is asked for.
    explicit BaseFolder(std::wstring base, HRESULT result = S_OK) : base_(std::move(base)), result_(result) {}
    HRESULT folder_path(int, std::wstring& path) override {
        if (SUCCEEDED(result_)) path = base_;
        return result_;
    }
    // Only the year and month are set; every other field stays zero.
    SYSTEMTIME local_time() override {
        SYSTEMTIME t{};
        t.wYear = 2024;
        t.wMonth = 3;
        return t;
    }
    // Waits return at once.
    void sleep(DWORD) override {}

private:
    std::wstring base_;
    HRESULT result_;
};

// Settings are process-wide, so each test sets the fields it depends on before touching the
// engine; TearDown detaches the folder environment so the engine keeps no pointer to a test's
// local object.
class EngineInitialise : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentSettings& config = settings();
        config.application = L"Tool";
        config.id = kId;
        config.version = L"2.0";
        config.productName = L"Tool Product";
    }
    void TearDown() override { engine().SetFolderEnvironment(nullptr); }
    static CBootstrapper& engine() { return the_bootstrapper(); }
    // temp_.path() is joined without a separator, so it ends with one; base is a child of the temp
    // folder that nothing creates beforehand.
    std::wstring base() const { return temp_.path() + L"base"; }

    TempDir temp_{L"qrinit"};
};

// The resumed folder exists before the run and must survive Cleanup because the initialisation
// never finished.
TEST_F(EngineInitialise, FailedInitialisationLeavesEveryFolder) {
    const std::wstring resumed = temp_.path() + L"resumed";
    ASSERT_TRUE(CreateDirectoryW(resumed.c_str(), nullptr));
    BaseFolder failing(base(), E_ACCESSDENIED);
    engine().SetFolderEnvironment(&failing);
    EngineStartup startup;
    startup.afterReboot = resumed;
    try {
        engine().Initialize(startup);
        FAIL() << "no failure";
    } catch (const windows_error& failure) {
        EXPECT_EQ(failure.message(), texts::kLocalAppDataNotFound);
        // The failing HRESULT is carried through unchanged as the error's DWORD code.
        EXPECT_EQ(failure.code(), static_cast<DWORD>(E_ACCESSDENIED));
    }
    engine().Cleanup();
    EXPECT_TRUE(testing_support::file_exists(resumed));
}

TEST_F(EngineInitialise, NamesTheUpdaterAndItsServiceAndTakesTheResumedCache) {
    BaseFolder folder(base());
    engine().SetFolderEnvironment(&folder);
    EngineStartup startup;
    startup.administratorMode = true;
    // A folder of the form a run creates: <base>\<application>_<digits>.
    startup.afterReboot = base() + L"\\Tool_20261213";
    ASSERT_TRUE(engine().Initialize(startup));

    const UpdaterNames& names = engine().Names();
    EXPECT_EQ(names.updaterFileName, L"Tool.updater.exe");
    EXPECT_EQ(names.serviceName, L"Tool_" + kId);
    EXPECT_EQ(names.serviceFileName, L"Tool.service.exe");
    EXPECT_EQ(names.serviceDisplayName, L"Tool Product");
    EXPECT_EQ(names.serviceDescription, L"Tool Product Service Installer");
    // The expected path lowercases the application name ("Tool" becomes "tool"), then adds the id
    // and the version as nested folders.
    const std::wstring updater = base() + L"\\tool\\" + kId + L"\\2.0";
    EXPECT_EQ(engine().Folders().updater, updater);
    EXPECT_EQ(names.updaterExecutablePath, updater + L"\\Tool.updater.exe");
    EXPECT_EQ(names.serviceExecutablePath, updater + L"\\Tool.service.exe");
    // The resumed folder is taken as the cache exactly as given, not renamed.
    EXPECT_EQ(engine().Folders().cache, startup.afterReboot);
    EXPECT_TRUE(testing_support::file_exists(startup.afterReboot)) << "created";

    // Nothing asks to keep them: the run's folders go at exit, and with them
    // the emptied application folder.
    ASSERT_TRUE(CreateDirectoryW(base().c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // SHCreateDirectoryExW also creates the intermediate "tool" and id folders, giving Cleanup a
    // whole chain to remove.
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, updater.c_str(), nullptr), ERROR_SUCCESS);
    engine().Cleanup();
    EXPECT_FALSE(testing_support::file_exists(startup.afterReboot));
    EXPECT_FALSE(testing_support::file_exists(base() + L"\\tool"));
    // Only the application folder and below go; base itself stays.
    EXPECT_TRUE(testing_support::file_exists(base()));
}

}  // namespace
