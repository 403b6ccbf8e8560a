// The built downloader installing a wixl test package with automatic updates
// on or off, watched from outside: the updater's Run entry, the browser
// elevation policy, the updater service in the prefix's service manager and
// the updater folder left behind. The product's name has a space, so an
// unquoted service program path would show.
//
// Windows Installer's state and the service manager are shared by the
// whole prefix, so the runs go one after another; each removes what it
// created.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../ipc/fake_process.h"
#include "RegistryKey.h"
#include "downloader_runs.h"
#include "installer_queries.h"
#include "msiexec.h"
#include "service_control.h"
#include "service_state.h"
#include "test_support.h"

using testing_support::service_state;
using testing_support::TempDir;
using testing_support::wait_for_state;

namespace {

using namespace downloader_runs;

const std::wstring kV2 = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6072}";
constexpr char kManifestComponent[] = "{2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F62}";
const std::wstring kApplication = L"QrUpd Sample";
const std::wstring kServiceName = kApplication + L"_" + widen(kId);
const std::wstring kServiceFile = kApplication + L".service.exe";
const std::wstring kUpdaterFile = kApplication + L".updater.exe";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kPolicyKey =
    std::wstring(L"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\") + kV2;

std::wstring package_file(const char* name) {
    return from_unix(env(L"QR_MSI_DIR")) + L"\\" + widen(name);
}

bool installed() {
    return system_installer_queries().product_installed(kV2);
}

void uninstall() {
    if (!installed()) return;
    OperationError error;
    bool cancelled = false;
    run_msiexec(system_msiexec_path(), removal_arguments(kV2, L" /quiet"), false, error, cancelled);
}

std::wstring without_trailing_backslash(std::wstring folder) {
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

std::wstring common_app_data() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// An administrator-mode run keeps its folders below ProgramData.
std::wstring application_folder() {
    return common_app_data() + L"\\" + widen(lower(narrow(kApplication)));
}
std::wstring updater_folder() {
    return application_folder() + L"\\" + widen(kId) + L"\\1.0.0";
}

bool is_64bit_windows() {
    wchar_t folder[MAX_PATH] = {};
    return GetSystemWow64DirectoryW(folder, MAX_PATH) != 0;
}

std::vector<REGSAM> policy_views() {
    if (is_64bit_windows()) return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    return {0};
}

// The Run values of this product: "<application in lower case>_<process id>".
std::vector<std::wstring> run_value_names() {
    std::vector<std::wstring> names;
    RegistryKey key(HKEY_LOCAL_MACHINE);
    if (key.open(kRunKey, KEY_READ) != ERROR_SUCCESS) return names;
    const std::wstring prefix = widen(lower(narrow(kApplication))) + L"_";
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = 256;
        if (RegEnumValueW(key.handle(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (std::wstring(name).rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

void remove_everything() {
    stop_and_delete_service(kServiceName);
    {
        RegistryKey key(HKEY_LOCAL_MACHINE);
        if (key.open(kRunKey, KEY_ALL_ACCESS) == ERROR_SUCCESS)
            for (const std::wstring& name : run_value_names()) RegDeleteValueW(key.handle(), name.c_str());
    }
    for (REGSAM view : policy_views()) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey.c_str(), view, 0);
    uninstall();
    testing_support::remove_tree(application_folder());
}

class UpdaterRuns : public testing::Test {
protected:
    void SetUp() override {
        remove_everything();
        SetEnvironmentVariableW(L"QR_ARGSLOG", updater_log().c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
        remove_everything();
    }

    // What the listed updater program logs of each start: one line each.
    std::wstring updater_log() const { return work_ / L"updater.log"; }
    std::vector<std::string> updater_starts(std::size_t expected) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 50; ++i) {
            lines.clear();
            std::istringstream in(testing_support::read_file(updater_log()));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= expected && (expected > 0 || i >= 10)) break;
            Sleep(100);
        }
        return lines;
    }

    // Serves the package with the test service listed as the updater's
    // service program and the argument logger as the updater itself, stamps a copy in administrator mode and
    // runs it.
    RunResult run(const std::string& name, bool automaticUpdates, const std::string& hostApplications,
                  DWORD& processId, const std::wstring& updaterModeArguments = {}) {
        t_problems = &note_;
        Deployment d(name);
        testing_support::remove_tree(d.folder());
        const std::string package = testing_support::read_file(package_file("testproduct-v2.msi"));
        const std::string service = testing_support::read_file(bin_dir() + L"qr_testservice.exe");
        const std::string updater = testing_support::read_file(bin_dir() + L"qrargslog.exe");
        if (package.empty() || service.empty() || updater.empty()) problem("no package or test program");
        const std::string files =
            file_elements(d.folder() + L"1033\\1.0.0\\",
                          {{"TestProduct.msi", package, ""},
                           {"updater\\" + narrow(kServiceFile), service, "updater=\"true\""},
                           {"updater\\" + narrow(kUpdaterFile), updater, "updater=\"true\""}});
        write_file(d.folder() + L"version_info.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application><product language=\"1033\">"
                   "<version name=\"1.0.0\" component=\"" +
                       std::string(kManifestComponent) +
                       "\" scope=\"perMachine\"><files msi=\"TestProduct.msi\">" + files +
                       "</files><preferences><showInstallUI>false</showInstallUI><enableAutomaticUpdates>" +
                       (automaticUpdates ? "true" : "false") +
                       "</enableAutomaticUpdates></preferences></version></product></application>\n");
        const std::wstring exe = work_ / (L"qrupd-" + widen(name) + L".exe");
        RunResult result;
        if (d.stamp(exe, d.http_url(),
                    {{"application", narrow(kApplication)},
                     {"privileges", "administrator"},
                     {"productCode", narrow(kV2)},
                     {"componentCodes", kManifestComponent},
                     {"updaterAutoStart", "true"},
                     {"hostApplications", hostApplications}})) {
            const auto watch = [&processId](DWORD pid) { processId = pid; };
            if (updaterModeArguments.empty()) {
                result = run_downloader(quote(exe), watch);
            } else {
                // Started by the (fake) updater, which listens on its pipe.
                const std::wstring pipe = L"qrupd-" + widen(name) + L"-" + std::to_wstring(GetTickCount());
                FakeUpdater fake(pipe, L"");
                if (fake.WaitUntilListening()) {
                    result = run_downloader(quote(exe) + L" /updaterpath=" +
                                                quote(bin_dir() + L"fakeupdater.exe") + L" /pipename=" +
                                                pipe + L" /productdir=C:\\qrproduct" + updaterModeArguments,
                                            watch);
                    fake.WaitForExit(5000);
                    fakeUpdaterLog_ = fake.Log();
                } else {
                    problem("the fake updater did not start");
                }
            }
        }
        t_problems = nullptr;
        return result;
    }

    void expect_clean_end(const RunResult& result) {
        ASSERT_TRUE(note_.empty()) << note_;
        ASSERT_TRUE(result.started);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0u);
        std::string boxes;
        for (const std::string& box : result.boxes) boxes += "\n  " + box;
        EXPECT_TRUE(result.boxes.empty()) << boxes;
    }

    std::string note_;
    std::vector<std::string> fakeUpdaterLog_;
    TempDir work_{L"qrupd"};
};

// Automatic updates on, updaterAutoStart "true", Internet Explorer a host:
// the Run entry holds the updater's command line, the elevation policy is
// in each registry view, the service runs the listed program from the
// updater folder with both paths quoted, and the folder stays.
TEST_F(UpdaterRuns, AutomaticUpdatesRegisterTheUpdaterAndRunItsService) {
    DWORD processId = 0;
    const RunResult result = run("UpdDeployOn", true, "Excel;Internet Explorer", processId);
    expect_clean_end(result);
    ASSERT_TRUE(installed());
    const std::wstring installFolder =
        without_trailing_backslash(install_location(system_installer_queries(), widen(kManifestComponent)));
    ASSERT_FALSE(installFolder.empty());
    const std::wstring updater = updater_folder();

    EXPECT_TRUE(exists(updater + L"\\" + kServiceFile))
        << "a completed installation keeps the updater folder";

    const std::vector<std::wstring> runNames = run_value_names();
    ASSERT_EQ(runNames.size(), 1u);
    EXPECT_EQ(runNames[0], widen(lower(narrow(kApplication))) + L"_" + std::to_wstring(processId));
    RegistryKey run(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(run.open(kRunKey, KEY_READ), ERROR_SUCCESS);
    const std::string runLine = narrow(run.value(runNames[0].c_str()).read().text());
    EXPECT_EQ(lower(runLine), lower(narrow(L"\"" + updater + L"\\" + kUpdaterFile +
                                           L"\" /sid=\"\" /installDir=\"" + installFolder + L"\"")));
    // Started once, with that command line, by the installation's last
    // step; the exit clean-up of a run outside updater mode starts nothing.
    const std::vector<std::string> starts = updater_starts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(contains(starts[0], "line=" + runLine)) << starts[0];

    for (REGSAM view : policy_views()) {
        SCOPED_TRACE(view);
        RegistryKey key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.open(kPolicyKey, KEY_READ | view), ERROR_SUCCESS);
        EXPECT_EQ(key.value(L"AppName").read().text(), widen(lower(narrow(kApplication))) + L".updater.exe");
        EXPECT_EQ(lower(narrow(key.value(L"AppPath").read().text())), lower(narrow(updater)));
        EXPECT_EQ(key.value(L"Policy").read(), RegistryKey::Value::from_dword(3));
    }
    if (is_64bit_windows()) {
        // Two keys: the 64-bit view's is not the 32-bit one seen twice.
        ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
        RegistryKey key(HKEY_LOCAL_MACHINE);
        EXPECT_EQ(key.open(kPolicyKey, KEY_READ | KEY_WOW64_32KEY), ERROR_SUCCESS);
    }

    std::wstring commandLine;
    ASSERT_EQ(query_service_command_line(kServiceName, commandLine), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(lower(narrow(commandLine)),
              lower(narrow(L"\"" + updater + L"\\" + kServiceFile + L"\" \"" + installFolder + L"\"")));
    EXPECT_TRUE(wait_for_state(kServiceName, SERVICE_RUNNING)) << service_state(kServiceName);
}

// Automatic updates off: the service an earlier installation left is
// stopped and removed, nothing registers the updater, and the updater folder
// of the completed installation stays.
TEST_F(UpdaterRuns, WithoutAutomaticUpdatesTheServiceIsRemoved) {
    TempDir earlier(L"qrupdold");
    const std::wstring program = earlier / L"old.service.exe";
    ASSERT_TRUE(CopyFileW((bin_dir() + L"qr_testservice.exe").c_str(), program.c_str(), FALSE));
    ASSERT_EQ(create_service(kServiceName, L"QrUpd earlier", L"QrUpd earlier",
                             L"\"" + program + L"\" \"" + (earlier / L"log.txt") + L"\""),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(start_service(kServiceName), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(wait_for_state(kServiceName, SERVICE_RUNNING));

    DWORD processId = 0;
    const RunResult result = run("UpdDeployOff", false, "Internet Explorer", processId);
    expect_clean_end(result);
    EXPECT_TRUE(installed());
    EXPECT_EQ(service_state(kServiceName), 0u) << "the service is gone";
    EXPECT_EQ(testing_support::read_file(earlier / L"log.txt"), "started\nstopped\n");
    EXPECT_TRUE(run_value_names().empty());
    EXPECT_TRUE(updater_starts(0).empty());
    for (REGSAM view : policy_views()) {
        RegistryKey key(HKEY_LOCAL_MACHINE);
        EXPECT_NE(key.open(kPolicyKey, KEY_READ | view), ERROR_SUCCESS) << view;
    }
    EXPECT_TRUE(exists(updater_folder() + L"\\" + kServiceFile));
}

// The same setup run again while the first installation's service runs from
// the updater folder: the folder is not pulled from under the service, the
// run ends cleanly and the service runs again afterwards.
TEST_F(UpdaterRuns, RunningTheSameSetupAgainLeavesTheServiceRunning) {
    DWORD first = 0;
    expect_clean_end(run("UpdDeployAgain", true, "", first));
    ASSERT_TRUE(wait_for_state(kServiceName, SERVICE_RUNNING));

    DWORD second = 0;
    const RunResult again = run("UpdDeployAgain", true, "", second);
    expect_clean_end(again);
    EXPECT_TRUE(installed());
    EXPECT_TRUE(exists(updater_folder() + L"\\" + kServiceFile));
    EXPECT_TRUE(wait_for_state(kServiceName, SERVICE_RUNNING)) << service_state(kServiceName);
    // Each run registered the updater under its own process id.
    EXPECT_EQ(run_value_names().size(), 2u);
    EXPECT_EQ(updater_starts(2).size(), 2u);
}

// Started by the updater with /updaterservice=On while no service exists:
// removing it fails with 1060, which the updater hears as the system's text
// with that code, and the service is created and started all the same.
TEST_F(UpdaterRuns, UpdaterModeReportsTheMissingServiceAndStillCreatesIt) {
    ASSERT_EQ(service_state(kServiceName), 0u);
    DWORD processId = 0;
    const RunResult result = run("UpdDeployUpdater", true, "", processId, L" /updaterservice=On");
    expect_clean_end(result);
    std::string log;
    for (const std::string& line : fakeUpdaterLog_) log += "\n  " + line;
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_SERVICE_DOES_NOT_EXIST, 0, text, 512, nullptr);
    ASSERT_GE(fakeUpdaterLog_.size(), 2u) << log;
    // Heard while the pipe is still open: the report comes before the goodbye.
    const std::string report = fakeUpdaterLog_[fakeUpdaterLog_.size() - 2];
    EXPECT_TRUE(starts_with(report, "ErrorReport message=")) << log;
    EXPECT_TRUE(contains(report, " code=1060")) << log;
    std::string expectedText = narrow(text);
    while (!expectedText.empty() && (expectedText.back() == '\n' || expectedText.back() == '\r'))
        expectedText.pop_back();
    EXPECT_FALSE(expectedText.empty());
    EXPECT_TRUE(contains(report, expectedText.substr(0, 20))) << report << "\nsystem text: " << expectedText;
    EXPECT_TRUE(starts_with(fakeUpdaterLog_.back(), "Disconnect ")) << log;
    // After the goodbye the listed updater is started, once.
    EXPECT_EQ(updater_starts(1).size(), 1u);

    std::wstring commandLine;
    ASSERT_EQ(query_service_command_line(kServiceName, commandLine), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(contains(lower(narrow(commandLine)),
                         lower(narrow(L"\"" + updater_folder() + L"\\" + kServiceFile + L"\" \""))))
        << narrow(commandLine);
    EXPECT_TRUE(wait_for_state(kServiceName, SERVICE_RUNNING)) << service_state(kServiceName);
}

}  // namespace
