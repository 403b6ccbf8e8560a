// Host applications around a real installation: a stamped downloader
// installs a small wixl package while stand-in host programs run. The test
// reads and answers the downloader's own question box, closes the programs
// as a user would, and watches what follows: the wait, the installation,
// the program started again, and in updater mode what the fake updater hears.
//
// Wine's WMI has no ExecutablePath, so the program's path comes from the
// Excel type library the test seeds in HKCR\TypeLib.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../ipc/fake_process.h"
#include "downloader_runs.h"
#include "fake_host_app.h"
#include "installer_queries.h"
#include "managed_module_standin.h"
#include "msiexec.h"
#include "test_support.h"

namespace {

using namespace downloader_runs;
using fake_host_apps::FakeHostApp;
using fake_host_apps::host_apps_dir;
using fake_host_apps::SeededTypeLibrary;
using managed_standin::ManagedModule;

// testproduct-v2.msi and the component whose folder holds its manifest.
const std::wstring kProduct = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6072}";
constexpr char kManifestComponent[] = "{2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F62}";
constexpr wchar_t kExcelTypeLibrary[] = L"{00020813-0000-0000-C000-000000000046}";

constexpr wchar_t kExcelQuestion[] =
    L"You have the following application running on your machine:\r\n  Microsoft Excel\r\n\r\n"
    L"Please close the above application for the update process to complete.\r\n\r\n"
    L"Do you want the application to start automatically after the update is installed?";
constexpr wchar_t kExcelUpgrade[] =
    L"The upgrading has found the following program running on your\r\nmachine:\r\n\r\n- Microsoft "
    L"Excel\r\n\r\n"
    L"Please close application above to continue with the upgrading.";

constexpr int kCheckBoxId = 5555;
constexpr int kTextId = 1001;

bool installed() {
    return system_installer_queries().product_installed(kProduct);
}

void remove_product() {
    if (!installed()) return;
    OperationError error;
    bool cancelled = false;
    run_msiexec(system_msiexec_path(), removal_arguments(kProduct, L" /quiet"), false, error, cancelled);
}

std::wstring excel_path() {
    return host_apps_dir() + L"excel.exe";
}

// The question box as the user sees it.
struct SeenBox {
    std::wstring caption, text;
    std::vector<int> buttons;  // push buttons, in window order
    bool checkBox = false;
    std::wstring checkBoxText;
};

SeenBox read_box(HWND box) {
    SeenBox seen;
    wchar_t text[2048] = {};
    GetWindowTextW(box, text, 2048);
    seen.caption = text;
    text[0] = 0;
    GetDlgItemTextW(box, kTextId, text, 2048);
    seen.text = text;
    seen.checkBox = GetDlgItem(box, kCheckBoxId) != nullptr;
    text[0] = 0;
    GetDlgItemTextW(box, kCheckBoxId, text, 2048);
    seen.checkBoxText = text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (lstrcmpiW(name, L"Button") == 0 && GetDlgCtrlID(child) != kCheckBoxId)
            seen.buttons.push_back(GetDlgCtrlID(child));
    }
    return seen;
}

void press(HWND box, int id) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// One run of a stamped copy, driven step by step from the test; ended by
// force when the test leaves it behind.
class LiveRun {
public:
    explicit LiveRun(std::wstring command) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
            id_ = process.dwProcessId;
        }
    }
    ~LiveRun() {
        if (!process_) return;
        if (running()) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    bool started() const { return process_ != nullptr; }
    bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    // The next box (other than the progress window) within ms; null when
    // none came or the run ended first.
    HWND next_box(DWORD ms) {
        const DWORD start = GetTickCount();
        do {
            for (HWND dialog : testing_support::visible_dialogs(id_)) {
                if (seen_.count(dialog) || FindWindowExW(dialog, nullptr, L"msctls_progress32", nullptr))
                    continue;
                seen_.insert(dialog);
                Sleep(200);  // let it fill its controls
                return dialog;
            }
        } while (WaitForSingleObject(process_, 50) == WAIT_TIMEOUT && GetTickCount() - start < ms);
        return nullptr;
    }

    // Lets the run end within ms with no further box: a box that comes is
    // a failure (its text reported) and is answered with OK. False when the
    // run did not end.
    bool ends_quietly(DWORD ms = 90000) {
        const DWORD start = GetTickCount();
        while (running() && GetTickCount() - start < ms) {
            if (HWND box = next_box(100)) {
                ADD_FAILURE() << "a box at the end: " << narrow(read_box(box).text);
                press(box, IDOK);
            }
        }
        return !running();
    }

    DWORD exit_code() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    std::set<HWND> seen_;
};

struct RunSetup {
    std::map<std::string, std::string> settings;
    std::wstring arguments;
    std::string filesAttributes;  // more attributes of <files>
    std::string preferences;      // more preferences
};

// The notices of an updater log as "<kind> <text>", repeats of kind 5 folded.
std::vector<std::string> notices_heard(const std::vector<std::string>& log) {
    std::vector<std::string> heard;
    for (const std::string& line : notice_lines(log)) {
        const std::size_t kind = line.find("kind=") + 5;
        const std::size_t text = line.find(" text=", kind);
        const std::size_t total = line.find(" total=", text);
        std::string entry = line.substr(kind, text - kind) + " " + line.substr(text + 6, total - text - 6);
        if (starts_with(entry, "0x0 ")) continue;  // data arrivals
        if (starts_with(entry, "0x5 ") && !heard.empty() && heard.back() == entry) continue;
        heard.push_back(entry);
    }
    return heard;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// The run of deployment `name` has its package in its cache folder.
bool package_in_cache(const std::string& name) {
    // Per machine (administrator mode) below the common application data.
    wchar_t common[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
    const Deployment d(name);
    for (const std::wstring& root : {local_app_data(), std::wstring(common)})
        for (const std::wstring& folder : folders_starting(root, d.cache_prefix()))
            if (exists(root + L"\\" + folder + L"\\TestProduct.msi")) return true;
    return false;
}

// QR_SCREENSHOT_HOLD_MS keeps a box on screen for scripts/screenshot.sh,
// which waits for the file QR_SCREENSHOT_READY (a Unix path) to appear
// before it captures; a normal run holds for no time.
void hold_for_screenshot() {
    const std::wstring hold = env(L"QR_SCREENSHOT_HOLD_MS");
    const std::wstring ready = env(L"QR_SCREENSHOT_READY");
    if (hold.empty()) return;
    if (!ready.empty()) testing_support::write_file(from_unix(ready), "ready\n");
    Sleep(wcstoul(hold.c_str(), nullptr, 10));
}

// Polls done() until it holds or ms have passed.
bool wait_until(const std::function<bool()>& done, DWORD ms = 60000) {
    for (DWORD start = GetTickCount(); !done(); Sleep(50))
        if (GetTickCount() - start > ms) return false;
    return true;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// The notices from the first host-application notice to the final one
// (0x7), the package's path shown as <package>.
std::vector<std::string> host_notices(const std::vector<std::string>& log) {
    const std::vector<std::string> heard = notices_heard(log);
    auto from = std::find(heard.begin(), heard.end(), "0x1005 Microsoft Excel");
    auto to = std::find_if(from, heard.end(), [](const std::string& n) { return starts_with(n, "0x7 "); });
    std::vector<std::string> seen(from, to == heard.end() ? to : to + 1);
    for (std::string& notice : seen)
        if (ends_with(notice, "\\TestProduct.msi")) notice = notice.substr(0, notice.find(' ')) + " <package>";
    return seen;
}

// Excel was started again by the run, once, from the path it ran from.
void expect_excel_started_again_once() {
    const std::vector<std::wstring> again = fake_host_apps::programs_running(L"excel.exe");
    EXPECT_EQ(again.size(), 1u) << "Excel is started again once";
    for (const std::wstring& started : again) EXPECT_TRUE(same_path(started, excel_path())) << narrow(started);
}

class HostAppRuns : public testing::Test {
protected:
    void SetUp() override {
        remove_product();
        fake_host_apps::close_programs(L"excel.exe");
        excelLibrary_.add(L"1.9", L"win32", excel_path());
    }
    void TearDown() override {
        fake_host_apps::close_programs(L"excel.exe");
        remove_product();
    }

    // Writes the deployment `name` (showRunningApplicationsWarning on) and
    // stamps a copy for it; the command line that runs it.
    std::wstring prepare(const std::string& name, const RunSetup& setup) {
        Deployment d(name);
        testing_support::remove_tree(d.folder());
        const std::string package =
            testing_support::read_file(from_unix(env(L"QR_MSI_DIR")) + L"\\testproduct-v2.msi");
        EXPECT_FALSE(package.empty());
        const std::string files =
            file_elements(d.folder() + L"1033\\1.0.0\\", {{"TestProduct.msi", package, ""}});
        write_file(d.folder() + L"version_info.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application><product language=\"1033\">"
                   "<version name=\"1.0.0\" component=\"" +
                       std::string(kManifestComponent) + "\"><files msi=\"TestProduct.msi\"" +
                       setup.filesAttributes + ">" + files +
                       "</files><preferences><showInstallUI>false</showInstallUI>"
                       "<showRunningApplicationsWarning>true</showRunningApplicationsWarning>" +
                       setup.preferences + "</preferences></version></product></application>\n");
        std::map<std::string, std::string> settings = {{"privileges", "administrator"},
                                                       {"productCode", narrow(kProduct)},
                                                       {"componentCodes", kManifestComponent},
                                                       {"hostApplications", "Excel;Word;Internet Explorer"}};
        for (const auto& [key, value] : setup.settings) settings[key] = value;
        const std::wstring exe = work_ / (L"qrhost-" + widen(name) + L".exe");
        EXPECT_TRUE(d.stamp(exe, d.local_url(), settings));
        return quote(exe) + setup.arguments;
    }

    // The run of `name` outside updater mode, with the warning switch.
    std::wstring command(const std::string& name, const RunSetup& setup = {}) {
        return prepare(name, setup) + L" /showrunningappwarning=true";
    }

    testing_support::TempDir work_{L"qrhost"};
    SeededTypeLibrary excelLibrary_{kExcelTypeLibrary};
};

// Excel runs and Word does not: the question names Excel alone in the
// singular. Yes, or OK with the check box ticked, asks for the restart:
// the test closes Excel, the package is installed and Excel is started
// again from the folder its type library names.
TEST_F(HostAppRuns, AnswersAskingForTheRestartStartExcelAgainAfterInstalling) {
    const struct {
        const char* name;
        const char* buttons;  // the runningAppsButtons setting
        std::wstring text;
        std::vector<int> buttonIds;
        std::wstring checkBox;  // its text; empty: no check box
        bool pose;              // held on screen for scripts/screenshot.sh
    } cases[] = {
        {"HostYes", "YesNoCancel", kExcelQuestion, {IDYES, IDNO, IDCANCEL}, L"", true},
        {"HostTicked",
         "OkCancel",
         kExcelUpgrade,
         {IDOK, IDCANCEL},
         L"Check if you want to run this application automatically after the\r\nupgrade is installed\r\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_product();
        RunSetup setup;
        setup.settings = {{"runningAppsButtons", c.buttons}};
        const std::wstring line = command(c.name, setup);
        FakeHostApp excel(L"excel.exe");
        ASSERT_TRUE(excel.started());
        LiveRun run(line);
        ASSERT_TRUE(run.started());
        HWND box = run.next_box(60000);
        ASSERT_TRUE(box);
        if (c.pose) hold_for_screenshot();
        const SeenBox seen = read_box(box);
        EXPECT_EQ(seen.caption, L"QrE2E Product");
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.buttons, c.buttonIds);
        EXPECT_EQ(seen.checkBox, !c.checkBox.empty());
        EXPECT_EQ(seen.checkBoxText, c.checkBox);
        if (seen.checkBox) {
            SendMessageW(GetDlgItem(box, kCheckBoxId), BM_CLICK, 0, 0);
            EXPECT_EQ(SendMessageW(GetDlgItem(box, kCheckBoxId), BM_GETCHECK, 0, 0), BST_CHECKED);
        }
        press(box, c.buttonIds[0]);
        excel.close();

        ASSERT_TRUE(run.ends_quietly());
        EXPECT_EQ(run.exit_code(), 0u);
        EXPECT_TRUE(installed());
        expect_excel_started_again_once();
        fake_host_apps::close_programs(L"excel.exe");
    }
}

// Without an answer that asks for it the check only waits: after No, and
// in a silent run that never asks, no (further) box comes and nothing is
// installed while Excel runs; once it is closed the package is installed
// and Excel is not started again.
TEST_F(HostAppRuns, NoAndSilentRunsWaitWithoutAnotherQuestionUntilExcelIsClosed) {
    const struct {
        const char* name;
        std::wstring arguments;
        bool asked;
    } cases[] = {
        {"HostNo", L"", true},
        {"HostSilent", L" /silentmode=true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_product();
        const std::wstring line = command(c.name, {{}, c.arguments, "", ""});
        FakeHostApp excel(L"excel.exe");
        ASSERT_TRUE(excel.started());
        LiveRun run(line);
        ASSERT_TRUE(run.started());
        if (c.asked) {
            HWND box = run.next_box(60000);
            ASSERT_TRUE(box);
            EXPECT_EQ(read_box(box).text, kExcelQuestion);
            press(box, IDNO);
        }
        // Unasked, the check is known to run once the package is in the cache.
        if (!c.asked) {
            EXPECT_TRUE(wait_until([&] { return package_in_cache(c.name) || !run.running(); }));
        }
        // Three polls or more with Excel still open.
        if (HWND again = run.next_box(3500)) {
            ADD_FAILURE() << "another box: " << narrow(read_box(again).text);
            press(again, IDCANCEL);
        }
        EXPECT_TRUE(run.running());
        EXPECT_FALSE(installed());
        excel.close();

        ASSERT_TRUE(run.ends_quietly());
        EXPECT_EQ(run.exit_code(), 0u);
        EXPECT_TRUE(installed());
        EXPECT_TRUE(fake_host_apps::programs_running(L"excel.exe").empty());
    }
}

// Cancel ends the installation at once, with no failure box and nothing
// installed, while Excel still runs.
TEST_F(HostAppRuns, CancelEndsTheRunWithoutAMessage) {
    const std::wstring line = command("HostCancel");
    FakeHostApp excel(L"excel.exe");
    ASSERT_TRUE(excel.started());
    LiveRun run(line);
    ASSERT_TRUE(run.started());
    HWND box = run.next_box(60000);
    ASSERT_TRUE(box);
    press(box, IDCANCEL);

    ASSERT_TRUE(run.ends_quietly(30000));
    EXPECT_FALSE(installed());
    EXPECT_TRUE(excel.running());
}

// Everything runs elevated under Wine, so a per-user deployment is the
// elevated per-user run that does not start programs again: the question
// becomes the upgrade text with OK and Cancel and no check box, although
// the buttons setting says YesNoCancel. After OK and Excel closed, the
// package is installed and Excel stays closed.
TEST_F(HostAppRuns, ElevatedPerUserRunShowsTheUpgradeTextWithOkAndCancel) {
    RunSetup setup;
    setup.settings = {{"privileges", "user"}, {"runningAppsButtons", "YesNoCancel"}};
    const std::wstring line = command("HostPerUser", setup);
    FakeHostApp excel(L"excel.exe");
    ASSERT_TRUE(excel.started());
    LiveRun run(line);
    ASSERT_TRUE(run.started());
    HWND box = run.next_box(60000);
    ASSERT_TRUE(box);
    const SeenBox seen = read_box(box);
    EXPECT_EQ(seen.caption, L"QrE2E Product");
    EXPECT_EQ(seen.text, kExcelUpgrade);
    EXPECT_EQ(seen.buttons, (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_FALSE(seen.checkBox);
    press(box, IDOK);
    excel.close();

    ASSERT_TRUE(run.ends_quietly());
    EXPECT_TRUE(installed());
    EXPECT_TRUE(fake_host_apps::programs_running(L"excel.exe").empty());
}

// Updater mode asks nothing: the updater hears 0x1005 with the running
// list, 5 while Excel still runs and 0x2005 once the test closed it; after
// the installation Excel is started again between 0x1006 and 0x2006, or,
// when the updater service started the run, left to the updater with
// 0x10001006.
TEST_F(HostAppRuns, UpdaterModeHearsTheRunningListAndTheRestart) {
    const std::string path = narrow(excel_path());
    const struct {
        const char* name;
        std::wstring arguments;
        std::vector<std::string> restart;
        std::size_t excelAfter;
    } cases[] = {
        {"HostUpdater", L"", {"0x1006 " + path, "0x2006 " + path}, 1},
        {"HostService",
         L" /updaterservice=On",
         {"0x1006 " + path, "0x10001006 " + path, "0x2006 " + path},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_product();
        fake_host_apps::close_programs(L"excel.exe");
        const std::wstring pipe = L"qrhost-" + widen(c.name) + L"-" + std::to_wstring(GetTickCount());
        const std::wstring line = prepare(c.name, {}) + c.arguments + L" /updaterpath=" +
                                  quote(bin_dir() + L"fakeupdater.exe") + L" /pipename=" + pipe +
                                  L" /productdir=C:\\qrproduct";
        FakeUpdater updater(pipe, L"");
        ASSERT_TRUE(updater.WaitUntilListening());
        FakeHostApp excel(L"excel.exe");
        ASSERT_TRUE(excel.started());
        LiveRun run(line);
        ASSERT_TRUE(run.started());
        // Excel is closed once the updater heard that it still runs.
        EXPECT_TRUE(wait_until([&] {
            for (const std::string& notice : notice_lines(updater.Log()))
                if (starts_with(notice, "Notice kind=0x5 ")) return true;
            return !run.running();
        }));
        EXPECT_FALSE(installed());
        excel.close();

        ASSERT_TRUE(run.ends_quietly());
        updater.WaitForExit(5000);
        const std::vector<std::string> log = updater.Log();
        // The package's own notices stand between the host notices.
        std::vector<std::string> expected = {
            "0x1005 Microsoft Excel", "0x5 Microsoft Excel", "0x2005 ",
            "0x8 <package>",          "0x1003 <package>",    "0x2003 <package>"};
        expected.insert(expected.end(), c.restart.begin(), c.restart.end());
        expected.push_back("0x7 1.0.0");
        EXPECT_EQ(host_notices(log), expected) << joined(log);
        EXPECT_TRUE(installed());
        EXPECT_EQ(fake_host_apps::programs_running(L"excel.exe").size(), c.excelAfter);
        fake_host_apps::close_programs(L"excel.exe");
    }
}

// The managed module cancels after the user asked for Excel to be started
// again: the run ends as a cancelled run (no box and exit code 0; in
// updater mode the updater hears the cancel, 1602), nothing is installed,
// the module is disposed and Excel is started again. Host applications are
// dealt with before the module starts, so a cancel from DoInitialize
// restarts them as one from DoBeforeInstall does.
TEST_F(HostAppRuns, ManagedModuleCancelStillStartsExcelAgain) {
    ManagedModule module;
    ASSERT_TRUE(module.ok());
    const std::string path = narrow(excel_path());
    const std::vector<std::string> initialise = {"SetParentWindowHandle", "DoInitialize", "Dispose"};
    const std::vector<std::string> beforeInstall = {"SetParentWindowHandle", "DoInitialize",
                                                    "DoBeforeInstall", "Dispose"};
    const struct {
        const char* name;
        const char* script;
        bool updaterMode;
        std::vector<std::string> methods;
    } cases[] = {
        {"HostManagedInit", "write DoInitialize 0 1\n", false, initialise},
        {"HostManagedBefore", "write DoBeforeInstall 2 1\n", false, beforeInstall},
        {"HostManagedBeforeUpdater", "write DoBeforeInstall 2 1\n", true, beforeInstall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_product();
        fake_host_apps::close_programs(L"excel.exe");
        module.script(c.script);
        RunSetup setup;
        setup.settings = {{"runningAppsButtons", "YesNoCancel"}};
        setup.filesAttributes =
            " customActionAssembly=\"Sample.Actions\" customActionClass=\"Sample.Actions.Module\"";
        setup.preferences = "<loadCAInDownloader>true</loadCAInDownloader>";
        const std::wstring pipe = L"qrhost-" + widen(c.name) + L"-" + std::to_wstring(GetTickCount());
        const std::wstring line = c.updaterMode ? prepare(c.name, setup) + L" /updaterpath=" +
                                                      quote(bin_dir() + L"fakeupdater.exe") + L" /pipename=" +
                                                      pipe + L" /productdir=C:\\qrproduct"
                                                : command(c.name, setup);
        std::optional<FakeUpdater> updater;
        if (c.updaterMode) {
            updater.emplace(pipe, L"");
            ASSERT_TRUE(updater->WaitUntilListening());
        }
        FakeHostApp excel(L"excel.exe");
        ASSERT_TRUE(excel.started());
        LiveRun run(line);
        ASSERT_TRUE(run.started());
        if (c.updaterMode) {
            // The updater answers that Excel is to be started again.
            EXPECT_TRUE(wait_until([&] {
                for (const std::string& notice : notice_lines(updater->Log()))
                    if (starts_with(notice, "Notice kind=0x5 ")) return true;
                return !run.running();
            }));
        } else {
            HWND box = run.next_box(60000);
            ASSERT_TRUE(box);
            EXPECT_EQ(read_box(box).text, kExcelQuestion);
            press(box, IDYES);
        }
        excel.close();

        ASSERT_TRUE(run.ends_quietly());
        EXPECT_EQ(run.exit_code(), 0u);
        EXPECT_FALSE(installed());
        EXPECT_EQ(module.order(), c.methods) << module.log();
        expect_excel_started_again_once();
        if (c.updaterMode) {
            updater->WaitForExit(5000);
            const std::vector<std::string> log = updater->Log();
            EXPECT_EQ(host_notices(log), (std::vector<std::string>{"0x1005 Microsoft Excel", "0x5 Microsoft Excel",
                                                      "0x2005 ", "0x8 <package>", "0x1003 <package>",
                                                      "0x1006 " + path, "0x2006 " + path, "0x7 1.0.0"}))
                << joined(log);
            std::vector<std::string> reports;
            for (const std::string& entry : log)
                if (starts_with(entry, "ErrorReport ")) reports.push_back(entry);
            EXPECT_EQ(reports, std::vector<std::string>{"ErrorReport message= code=1602"}) << joined(log);
        }
        fake_host_apps::close_programs(L"excel.exe");
    }
}

}  // namespace
