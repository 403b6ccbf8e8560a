// The updater's registrations and service against the prefix's registry and
// service manager. The service program is the platform tests' test service,
// copied under the updater service's file name into a folder whose name has
// a space; it writes "started" and "stopped" to the file its first argument
// names, so the install folder of these tests is a log file.
#include "updater_deployment.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <sstream>
#include <string>

#include "RegistryKey.h"
#include "engine_texts.h"
#include "folders.h"
#include "service_control.h"
#include "service_state.h"
#include "settings.h"
#include "test_support.h"
#include "text.h"

namespace {

using testing_support::bin_dir;
using testing_support::service_state;
using testing_support::TempDir;
using testing_support::wait_for_state;

const std::wstring kApplication = L"QrDeploy Test" + std::to_wstring(GetCurrentProcessId());

// True only when IsWow64Process succeeds and reports that this process runs under WOW64; a failed
// call counts as false. Both tests use this to choose between one registry view and two.
bool is_64bit_windows() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Deletes the value if the key opens with full access, and does nothing otherwise, so clean-up can
// run whether or not a test wrote the value.
void delete_value(HKEY root, const std::wstring& path, const std::wstring& name) {
    RegistryKey key(root);
    if (key.open(path, KEY_ALL_ACCESS) == ERROR_SUCCESS) key.delete_value(name);
}

TEST(UpdaterDeployment, CommandLinesAndNames) {
    // The updater program and the install folder are each quoted, /sid is always written even when
    // empty, and one trailing backslash is dropped from the install folder: "C:\Program
    // Files\App\" becomes "C:\Program Files\App".
    EXPECT_EQ(updater_command_line(L"C:\\Data\\App.updater.exe", L"", L"C:\\Program Files\\App\\"),
              L"\"C:\\Data\\App.updater.exe\" /sid=\"\" /installDir=\"C:\\Program Files\\App\"");
    EXPECT_EQ(updater_command_line(L"C:\\u.exe", L"S-1", L"C:\\App"),
              L"\"C:\\u.exe\" /sid=\"S-1\" /installDir=\"C:\\App\"");
    // Only one trailing backslash goes.
    EXPECT_EQ(updater_command_line(L"C:\\u.exe", L"", L"C:\\App\\\\"),
              L"\"C:\\u.exe\" /sid=\"\" /installDir=\"C:\\App\\\"");
    // The service command line is two quoted paths and has no switches, so a program folder or
    // install folder containing a space stays one argument.
    EXPECT_EQ(service_command_line(L"C:\\ProgramData\\sample product\\id\\1.0\\Sample Product.service.exe",
                                   L"C:\\Program Files\\Sample Product\\"),
              L"\"C:\\ProgramData\\sample product\\id\\1.0\\Sample Product.service.exe\" \"C:\\Program "
              L"Files\\Sample Product\"");
    // The application name is lower-cased and joined to the number with an underscore: "Sample
    // Product" and 42 give "sample product_42".
    EXPECT_EQ(updater_run_value_name(L"Sample Product", 42), L"sample product_42");
    // Two views are expected exactly when this process runs under WOW64, and one otherwise.
    EXPECT_EQ(elevation_policy_views().size(), is_64bit_windows() ? 2u : 1u);
}

class Registrations : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the application name and the product code keeps these values apart
        // from other runs sharing the registry.
        settings().application = kApplication;
        settings().productCode = L"{QRDEPLOY-" + std::to_wstring(GetCurrentProcessId()) + L"}";
    }
    // Removes everything a registration could have written, in both roots and both views, and
    // ignores failures. It runs after each test and is also called between loop passes.
    void TearDown() override {
        const std::wstring name = updater_run_value_name(kApplication, GetCurrentProcessId());
        delete_value(HKEY_LOCAL_MACHINE, kRunKey, name);
        delete_value(HKEY_CURRENT_USER, kRunKey, name);
        const std::wstring policy = kElevationPolicyKey + settings().productCode;
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
                RegDeleteKeyExW(root, policy.c_str(), view, 0);
    }
    // Shared by the tests; they change its start mode and read back the command line and error
    // fields it receives.
    RunContext run_;
};

// The Run entry goes to the machine in administrator mode, else to the user.
TEST_F(Registrations, RunEntryHoldsTheUpdaterCommandLine) {
    for (const bool admin : {true, false}) {
        SCOPED_TRACE(admin ? "administrator" : "user");
        run_.start.administratorMode = admin;
        // Cleared so the check below shows that registration itself filled in the command line.
        run_.updaterCommandLine.clear();
        const std::wstring line =
            register_updater_at_logon(run_, L"C:\\Data\\app.updater.exe", L"", L"C:\\Program Files\\App\\");
        EXPECT_EQ(line, L"\"C:\\Data\\app.updater.exe\" /sid=\"\" /installDir=\"C:\\Program Files\\App\"");
        EXPECT_EQ(run_.updaterCommandLine, line);
        RegistryKey key(admin ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
        ASSERT_EQ(key.open(kRunKey, KEY_READ), ERROR_SUCCESS);
        // The value name uses this process's id, the same one the registration used.
        EXPECT_EQ(key.value(updater_run_value_name(kApplication, GetCurrentProcessId())).read(),
                  RegistryKey::Value(line));
        // Clears the first pass's Run value before the second pass writes to the other root.
        TearDown();
    }
}

// On 64-bit Windows both registry views hold the policy.
TEST_F(Registrations, ElevationPolicyInEveryView) {
    run_.start.administratorMode = true;
    // The program name is passed in mixed case; the AppName check below expects it stored in lower
    // case.
    write_elevation_policy(run_, L"C:\\ProgramData\\app\\id\\1.0", L"App.Updater.EXE");
    const std::wstring path = kElevationPolicyKey + settings().productCode;
    // A view of 0 opens the default view, which is the only one on 32-bit Windows.
    std::vector<REGSAM> views = {0};
    if (is_64bit_windows()) views = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    for (REGSAM view : views) {
        SCOPED_TRACE(view);
        RegistryKey key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.open(path, KEY_READ | view), ERROR_SUCCESS);
        EXPECT_EQ(key.value(L"AppName").read(), RegistryKey::Value(L"app.updater.exe"));
        EXPECT_EQ(key.value(L"AppPath").read(), RegistryKey::Value(L"C:\\ProgramData\\app\\id\\1.0"));
        EXPECT_EQ(key.value(L"Policy").read(), RegistryKey::Value::from_dword(3));
    }
    if (is_64bit_windows()) {
        // Two distinct keys: deleting one view leaves the other.
        ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
        RegistryKey key(HKEY_LOCAL_MACHINE);
        EXPECT_EQ(key.open(path, KEY_READ | KEY_WOW64_32KEY), ERROR_SUCCESS);
    }
}

// The updater service of a deployment named kApplication, its program in a
// folder with a space. Removes the service whatever the test did.
class UpdaterService : public ::testing::Test {
protected:
    void SetUp() override {
        names_.serviceName = kApplication + L"_0123456789abcdef";
        names_.serviceFileName = kApplication + L".service.exe";
        names_.serviceDisplayName = L"QrDeploy Test Product";
        names_.serviceDescription = L"QrDeploy Test Product" + std::wstring(texts::kServiceDescriptionSuffix);
        // "sample product" puts a space into the program's path, so an unquoted service command
        // line would split there.
        const std::wstring updaterFolder = temp_.path() + L"sample product\\id\\1.0";
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, updaterFolder.c_str(), nullptr), ERROR_SUCCESS);
        names_.serviceExecutablePath = updaterFolder + L"\\" + names_.serviceFileName;
        ASSERT_TRUE(CopyFileW((bin_dir() + L"qr_testservice.exe").c_str(),
                              names_.serviceExecutablePath.c_str(), FALSE));
        // The service writes its log into this folder, so the folder must exist before the service
        // starts.
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, (temp_.path() + L"Program Files\\Sample").c_str(), nullptr),
                  ERROR_SUCCESS);
        run_.names = names_;
    }
    // Stops and deletes the service by name whatever the test left, so a failed assertion does not
    // leave a service in the prefix.
    void TearDown() override { stop_and_delete_service(names_.serviceName); }

    // The "install folder": the log file of the test service, written with
    // the trailing backslash an install folder may have.
    std::wstring log_path() const { return temp_.path() + L"Program Files\\Sample\\service log.txt"; }
    std::string service_log() const { return testing_support::read_file(log_path()); }

    TempDir temp_{L"qrdeploy"};
    UpdaterNames names_;
    RunContext run_;
};

TEST_F(UpdaterService, InstalledWithQuotedCommandLineStartedStoppedAndDeleted) {
    // The trailing backslash is passed on purpose; the expected command line below carries the log
    // path without it.
    install_updater_service(run_, log_path() + L"\\");
    EXPECT_EQ(run_.errorText, L"");
    EXPECT_EQ(run_.errorCode.load(), 0);
    EXPECT_FALSE(engine_run_state().finished.load()) << "a service failure does not end the task";

    std::wstring commandLine;
    ASSERT_EQ(query_service_command_line(names_.serviceName, commandLine), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(commandLine, L"\"" + names_.serviceExecutablePath + L"\" \"" + log_path() + L"\"");
    EXPECT_TRUE(wait_for_state(names_.serviceName, SERVICE_RUNNING));
    // Polls for up to about 5 seconds (50 tries of 100 ms) until the service has written its first
    // line.
    for (int i = 0; i < 50 && service_log().empty(); ++i) Sleep(100);
    EXPECT_EQ(service_log(), "started\n") << "the service got the install folder as one argument";

    EXPECT_TRUE(updater_service_runs_from(names_.serviceName, names_.serviceExecutablePath));
    // A lower-cased path still matches, so the comparison ignores case.
    EXPECT_TRUE(updater_service_runs_from(names_.serviceName, to_lower(names_.serviceExecutablePath)));
    EXPECT_FALSE(updater_service_runs_from(names_.serviceName, temp_.path() + L"other\\x.service.exe"));
    // The same path without its last 4 characters (".exe") must not match, so a prefix of the
    // registered path is not enough.
    EXPECT_FALSE(updater_service_runs_from(
        names_.serviceName, names_.serviceExecutablePath.substr(0, names_.serviceExecutablePath.size() - 4)));

    remove_updater_service(run_);
    // A state of 0 means the service manager no longer knows the service.
    EXPECT_EQ(service_state(names_.serviceName), 0u) << "deleted";
    EXPECT_EQ(service_log(), "started\nstopped\n");
    EXPECT_FALSE(updater_service_runs_from(names_.serviceName, names_.serviceExecutablePath));
    // Removing a service that is not there reports nothing.
    remove_updater_service(run_);
    EXPECT_EQ(run_.errorText, L"");
}

TEST_F(UpdaterService, FailuresSetTheirTextsAndLeaveTheTaskRunning) {
    // A service already registered under the same name makes installation fail with
    // ERROR_SERVICE_EXISTS, which is 1073 in the expected text.
    ASSERT_EQ(create_service(names_.serviceName, L"x", L"x", L"\"C:\\nowhere.exe\""),
              static_cast<DWORD>(ERROR_SUCCESS));
    install_updater_service(run_, log_path());
    EXPECT_EQ(run_.errorText,
              format(L"Failed to install the '%s' service. Error: 1073.", names_.serviceName.c_str()));
    EXPECT_EQ(run_.errorCode.load(), ERROR_SERVICE_EXISTS);
    // Deleted so the second attempt gets past creation and fails at start instead.
    stop_and_delete_service(names_.serviceName);

    run_.errorText.clear();
    // With no program at this path, creation succeeds but starting fails. The code is whatever the
    // service manager reports, so the text is built from it.
    run_.names.serviceExecutablePath = temp_.path() + L"missing\\service.exe";
    install_updater_service(run_, log_path());
    EXPECT_NE(run_.errorCode.load(), 0);
    EXPECT_EQ(run_.errorText, format(L"Failed to start the '%s' service. Error: %d.",
                                     names_.serviceName.c_str(), static_cast<int>(run_.errorCode.load())));
    EXPECT_FALSE(engine_run_state().finished.load());
}

// Running the same setup again: the updater folder the service runs from
// stays; a folder no service runs from is cleared.
TEST_F(UpdaterService, StartKeepsTheFolderTheServiceRunsFrom) {
    // Gives the folder code a fixed base folder, a fixed local time and no waiting, so the result
    // depends only on the files and the service.
    struct Environment : FolderEnvironment {
        std::wstring base;
        // Returns the same base for every folder id it is asked for.
        HRESULT folder_path(int, std::wstring& path) override {
            path = base;
            return S_OK;
        }
        SYSTEMTIME local_time() override {
            SYSTEMTIME t{};
            t.wYear = 2024;
            return t;
        }
        void sleep(DWORD) override {}
    } environment;
    environment.base = temp_.path() + L"base";
    FolderSettings folderSettings;
    folderSettings.administrator_mode = true;
    folderSettings.application = kApplication;
    folderSettings.id = L"id";
    folderSettings.version = L"1.0";
    const std::wstring updaterFolder = updater_folder_name(environment.base, kApplication, L"id", L"1.0");
    const std::wstring program = updaterFolder + L"\\" + names_.serviceFileName;
    // A folder counts as in use only if the named service's program is this folder's service file.
    folderSettings.updater_folder_in_use = [&](const std::wstring& folder) {
        return updater_service_runs_from(names_.serviceName, folder + L"\\" + names_.serviceFileName);
    };
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "service registered there" : "no service");
        // The folder is recreated on each pass because the pass without a service may have cleared
        // it.
        SHCreateDirectoryExW(nullptr, updaterFolder.c_str(), nullptr);
        ASSERT_TRUE(testing_support::write_file(program, "program"));
        if (registered) {
            ASSERT_EQ(create_service(names_.serviceName, L"x", L"x", L"\"" + program + L"\" \"C:\\App\""),
                      0u);
        }
        CacheFolders folders;
        OperationError error;
        ASSERT_TRUE(prepare_cache_folders(folderSettings, environment, PermissionReset(true), folders, error))
            << testing::PrintToString(error.text);
        EXPECT_EQ(folders.updater, updaterFolder);
        // The program survives only when a registered service runs from this folder; otherwise
        // preparation clears it.
        EXPECT_EQ(testing_support::file_exists(program), registered);
        // Deleting the service here makes the next pass run with no service.
        stop_and_delete_service(names_.serviceName);
    }
}

}  // namespace
