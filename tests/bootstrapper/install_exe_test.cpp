// The built downloader installing packages built with wixl for this run,
// watched from outside: Windows Installer's product state, the installed
// files and the loader manifest, the uninstall entry, the RunOnce resume
// entries, the message boxes and what the fake updater hears. Where the
// exact msiexec command line or exit code matters, a stand-in program
// takes the place of the prefix's msiexec.exe for the run and logs how it
// was started.
//
// Windows Installer's state is shared by the whole prefix, so the runs go
// one after another.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../ipc/fake_process.h"
#include "RegistryKey.h"
#include "downloader_runs.h"
#include "managed_module_standin.h"
#include "installer_queries.h"
#include "msiexec.h"
#include "test_support.h"

using testing_support::TempDir;

namespace {

using namespace downloader_runs;
using managed_standin::ManagedModule;

const std::wstring kV1 = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6071}";
const std::wstring kV2 = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6072}";
const std::wstring kFailing = L"{5B0E2C71-3D4A-4F8B-9E61-7A2C5D3B1F09}";
const std::wstring kManaged = L"{6B1D1C1E-7A0F-4C39-9E55-2F0D8E3A4B11}";
constexpr char kManifestComponent[] = "{2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F62}";
constexpr wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// A package of this run, as a path through Wine's Z: drive.
std::wstring package_file(const char* name) {
    return from_unix(env(L"QR_MSI_DIR")) + L"\\" + widen(name);
}

bool installed(const std::wstring& code) {
    return system_installer_queries().product_installed(code);
}

bool msiexec(const std::wstring& arguments) {
    OperationError error;
    bool cancelled = false;
    return run_msiexec(system_msiexec_path(), arguments, false, error, cancelled);
}

void remove_test_products() {
    for (const std::wstring& code : {kV1, kV2, kFailing, kManaged})
        if (installed(code)) msiexec(removal_arguments(code, L" /quiet"));
}

std::wstring manifest_folder() {
    return install_location(system_installer_queries(), widen(kManifestComponent));
}

// The text of the first element `name` in xml ("" when missing).
std::string element_text(const std::string& xml, const std::string& name) {
    const std::size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) return "<missing>";
    const std::size_t from = open + name.size() + 2;
    return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

// The downloader-kind resume entries of the current user: name -> data.
std::map<std::string, std::string> resume_entries() {
    std::map<std::string, std::string> entries;
    RegistryKey key(HKEY_CURRENT_USER);
    if (key.open(kRunOnce, KEY_READ) != ERROR_SUCCESS) return entries;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = 256;
        wchar_t data[2048] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        if (RegEnumValueW(key.handle(), i, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                          &dataSize) != ERROR_SUCCESS)
            break;
        if (wcsncmp(name, L"qrdownloader", 12) == 0) entries[narrow(name)] = narrow(data);
    }
    return entries;
}

void remove_resume_entries_of_tests() {
    RegistryKey key(HKEY_CURRENT_USER);
    if (key.open(kRunOnce, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    for (const auto& [name, data] : resume_entries()) RegDeleteValueW(key.handle(), widen(name).c_str());
}

// ---- deployments ----------------------------------------------------------

struct RunSetup {
    const char* package = "testproduct-v2.msi";  // listed as TestProduct.msi
    std::wstring packagePath;                    // another package instead
    std::string filesAttributes;                 // more attributes of <files>
    std::string preferences = "<showInstallUI>false</showInstallUI>";
    std::string olderVersions;  // <version> elements before the applying one
    std::map<std::string, std::string> settings;
    std::wstring arguments;
    bool updaterMode = false;
    std::wstring fakeOptions;
};

std::string older_version(const std::wstring& code) {
    return "<version name=\"0.9.0\" productCode=\"" + narrow(code) + "\" component=\"" + kManifestComponent +
           "\"/>";
}

// A description of one product (1033) whose version 1.0.0 installs the
// package, after the older versions given.
std::string install_description(const std::string& fileElements, const RunSetup& setup) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application><product language=\"1033\">" +
           setup.olderVersions + "<version name=\"1.0.0\" component=\"" + kManifestComponent +
           "\" scope=\"perMachine\"><files msi=\"TestProduct.msi\"" + setup.filesAttributes + ">" +
           fileElements + "</files><preferences>" + setup.preferences +
           "</preferences></version></product></application>\n";
}

struct Outcome {
    RunResult run;
    std::vector<std::string> updaterLog;
    std::vector<std::string> requests;
    std::string note;
};

class InstallRuns : public testing::Test {
protected:
    void SetUp() override {
        remove_test_products();
        remove_resume_entries_of_tests();
    }
    void TearDown() override {
        remove_test_products();
        remove_resume_entries_of_tests();
    }

    // Writes the deployment `name` with the package, lets prepare change it,
    // stamps a copy and runs it.
    Outcome run(const std::string& name, const RunSetup& setup, const std::function<void(DWORD)>& watch = {},
                const std::function<void(const Deployment&)>& prepare = {}) {
        Outcome out;
        t_problems = &out.note;
        Deployment d(name);
        testing_support::remove_tree(d.folder());
        const std::string package = testing_support::read_file(
            setup.packagePath.empty() ? package_file(setup.package) : setup.packagePath);
        if (package.empty()) problem(std::string("no package ") + setup.package);
        const std::string files =
            file_elements(d.folder() + L"1033\\1.0.0\\", {{"TestProduct.msi", package, ""}});
        write_file(d.folder() + L"version_info.xml", install_description(files, setup));
        if (prepare) prepare(d);
        std::map<std::string, std::string> settings = {{"privileges", "administrator"},
                                                       {"productCode", narrow(kV2)},
                                                       {"componentCodes", kManifestComponent}};
        for (const auto& [key, value] : setup.settings) settings[key] = value;
        const std::wstring exe = work_ / (L"qrinst-" + widen(name) + L".exe");
        if (d.stamp(exe, d.http_url(), settings)) {
            const std::size_t before = requests_for(name).size();
            if (setup.updaterMode) {
                const std::wstring pipe = L"qrinst-" + widen(name) + L"-" + std::to_wstring(GetTickCount());
                FakeUpdater fake(pipe, setup.fakeOptions);
                if (fake.WaitUntilListening()) {
                    out.run = run_downloader(quote(exe) + setup.arguments + L" /updaterpath=" +
                                                 quote(bin_dir() + L"fakeupdater.exe") + L" /pipename=" +
                                                 pipe + L" /productdir=C:\\qrproduct",
                                             watch);
                    fake.WaitForExit(5000);
                    out.updaterLog = fake.Log();
                } else {
                    problem("the fake updater did not start");
                }
            } else {
                out.run = run_downloader(quote(exe) + setup.arguments, watch);
            }
            std::vector<std::string> all = requests_for(name);
            out.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                                all.end());
        }
        t_problems = nullptr;
        return out;
    }

    TempDir work_{L"qrinst"};
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// The run ended by itself with exit code 0 and showed exactly these boxes.
void expect_ended(const Outcome& o, const std::vector<std::string>& boxes) {
    ASSERT_TRUE(o.note.empty()) << o.note;
    ASSERT_TRUE(o.run.started);
    EXPECT_FALSE(o.run.timedOut);
    EXPECT_EQ(o.run.exitCode, 0u);
    ASSERT_EQ(o.run.boxes.size(), boxes.size())
        << joined(o.run.boxes) << "\nupdater:" << joined(o.updaterLog);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_TRUE(contains(o.run.boxes[i], boxes[i]))
            << "box: " << o.run.boxes[i] << "\nexpected: " << boxes[i];
}

// The notice kinds of an updater log, in order, without data arrivals.
std::vector<std::string> notice_kinds(const std::vector<std::string>& log) {
    std::vector<std::string> kinds;
    for (const std::string& line : notice_lines(log)) {
        const std::size_t at = line.find("kind=") + 5;
        const std::string kind = line.substr(at, line.find(' ', at) - at);
        if (kind != "0x0") kinds.push_back(kind);
    }
    return kinds;
}

// The notices from the package notice (8) on.
std::vector<std::string> installation_notices(const std::vector<std::string>& log) {
    std::vector<std::string> kinds = notice_kinds(log);
    auto at = std::find(kinds.begin(), kinds.end(), "0x8");
    return std::vector<std::string>(at, kinds.end());
}

// Takes the place of the prefix's msiexec.exe while it lives: the stand-in
// logs each start (QR_ARGSLOG) and ends with QR_ARGSLOG_EXIT after
// QR_ARGSLOG_WAIT ms. The real program is put back afterwards, also when a
// previous run of this test could not.
class MsiexecStandIn {
public:
    MsiexecStandIn() {
        target_ = system_msiexec_path();
        saved_ = target_ + L".qrsaved";
        if (GetFileAttributesW(saved_.c_str()) != INVALID_FILE_ATTRIBUTES)
            MoveFileExW(saved_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING);
        ok_ = CopyFileW(target_.c_str(), saved_.c_str(), FALSE) &&
              CopyFileW((bin_dir() + L"qrargslog.exe").c_str(), target_.c_str(), FALSE);
        log_ = dir_ / L"msiexec.log";
        SetEnvironmentVariableW(L"QR_ARGSLOG", log_.c_str());
    }
    ~MsiexecStandIn() {
        MoveFileExW(saved_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING);
        SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
        SetEnvironmentVariableW(L"QR_ARGSLOG_EXIT", nullptr);
        SetEnvironmentVariableW(L"QR_ARGSLOG_WAIT", nullptr);
    }
    MsiexecStandIn(const MsiexecStandIn&) = delete;
    MsiexecStandIn& operator=(const MsiexecStandIn&) = delete;

    bool ok() const { return ok_; }
    void exit_with(DWORD code, DWORD waitMs = 0) {
        SetEnvironmentVariableW(L"QR_ARGSLOG_EXIT", std::to_wstring(code).c_str());
        SetEnvironmentVariableW(L"QR_ARGSLOG_WAIT", waitMs ? std::to_wstring(waitMs).c_str() : nullptr);
    }
    bool started() const { return GetFileAttributesW(log_.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The logged starts, one line each; the log starts empty again.
    std::vector<std::string> take_lines() {
        std::vector<std::string> lines;
        std::istringstream in(testing_support::read_file(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        DeleteFileW(log_.c_str());
        return lines;
    }

private:
    TempDir dir_{L"qrmsiexec"};
    std::wstring target_, saved_, log_;
    bool ok_ = false;
};

// ---- fresh installation ---------------------------------------------------

// The package is installed, the manifest holds the deployment's values (the
// configured address although the run failed over to the alternative one),
// the uninstall entry names the folder, the resume entry is gone and the
// updater hears the installation's notices in order.
TEST_F(InstallRuns, FreshInstallWritesTheManifestAndTheUninstallLocation) {
    ASSERT_FALSE(installed(kV2));
    Deployment fresh("InstFresh");
    const std::string configured = fresh.http_url();
    const std::string alternative = fresh.http_url(port2()) + "alt/";
    RunSetup setup;
    setup.updaterMode = true;
    setup.settings = {{"application", "QrInstFresh"},
                      {"installationUrl", configured},
                      {"additionalInstallationUrls", alternative}};
    // The first address has the description but not the package; the
    // alternative address has both.
    const Outcome o = run("InstFresh", setup, {}, [&setup](const Deployment& d) {
        const std::wstring first = d.folder() + L"1033\\1.0.0\\TestProduct.msi";
        const std::string package = testing_support::read_file(first);
        DeleteFileW(first.c_str());
        const std::string files =
            file_elements(d.folder() + L"alt\\1033\\1.0.0\\", {{"TestProduct.msi", package, ""}});
        write_file(d.folder() + L"alt\\version_info.xml", install_description(files, setup));
    });
    expect_ended(o, {});
    EXPECT_EQ(o.requests, (std::vector<std::string>{
                              "1 version_info.xml 200", "1 1033/1.0.0/TestProduct.msi 404",
                              "2 alt/version_info.xml 200", "2 alt/1033/1.0.0/TestProduct.msi 200"}));

    EXPECT_TRUE(installed(kV2));
    const std::wstring folder = manifest_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(exists(folder + L"\\payload.txt"));
    const std::string manifest = testing_support::read_file(folder + L"\\nvxloader.dll.manifest");
    const std::pair<const char*, std::string> values[] = {
        {"application", "qrinstfresh"},
        {"id", kId},
        {"autoUpdateEnabled", "false"},
        {"installationUrl", configured},
        {"additionalInstallationUrls", alternative},
        {"language", "1033"},
        {"version", "1.0.0"},
        {"productCode", narrow(kV2)},
        {"updaterAutoDownload", "true"},
        {"silent", "false"},
        {"appDataDirectory", "C:\\ProgramData"},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(element_text(manifest, name), value) << name << "\n" << manifest;
    EXPECT_TRUE(contains(manifest, "<startup/>")) << "the rest of the file is kept";

    RegistryKey uninstall(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(uninstall.open(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kV2, KEY_READ),
              ERROR_SUCCESS);
    EXPECT_EQ(uninstall.value(L"InstallLocation").read().text(), folder);

    EXPECT_TRUE(resume_entries().empty());
    // Each address's run tells the updater; the second installs.
    EXPECT_EQ(installation_notices(o.updaterLog),
              (std::vector<std::string>{"0x8", "0x1003", "0x2003", "0x7", "0x2003"}))
        << joined(o.updaterLog);
    const std::vector<std::string> notices = notice_lines(o.updaterLog);
    const std::string last7 = *std::find_if(notices.rbegin(), notices.rend(), [](const std::string& l) {
        return starts_with(l, "Notice kind=0x7 ");
    });
    EXPECT_TRUE(contains(last7, " text=1.0.0 total=0 done=0 steps=6 completed=6 ")) << last7;
    EXPECT_TRUE(starts_with(o.updaterLog.back(), "Disconnect ")) << joined(o.updaterLog);
    for (const std::string& line : o.updaterLog) EXPECT_FALSE(starts_with(line, "ErrorReport ")) << line;
}

// ---- previous versions ----------------------------------------------------

// An installed older version listed in the description is removed when the
// setting asks for it and kept otherwise; the record of the product being
// installed is never removed.
TEST_F(InstallRuns, PreviousVersionsAreRemovedOnlyWhenAskedAndNeverTheProductItself) {
    struct Case {
        const char* name;
        const char* uninstallPrevious;
        std::wstring productCode;  // the setting
        bool v1After;
    };
    const Case cases[] = {
        {"InstRemoveOld", "true", kV2, false},
        {"InstKeepOld", "false", kV2, true},
        {"InstKeepSelf", "true", kV1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_test_products();
        ASSERT_TRUE(msiexec(install_arguments(package_file("testproduct-v1.msi"), L" /quiet")));
        ASSERT_TRUE(installed(kV1));
        RunSetup setup;
        setup.olderVersions = older_version(kV1);
        setup.settings = {{"uninstallPreviousVersions", c.uninstallPrevious},
                          {"productCode", narrow(c.productCode)}};
        const Outcome o = run(c.name, setup);
        expect_ended(o, {});
        EXPECT_EQ(installed(kV1), c.v1After);
        EXPECT_TRUE(installed(kV2));
        EXPECT_TRUE(resume_entries().empty());
    }
}

// ---- msiexec command lines and exit codes ---------------------------------

// The stand-in shows the command lines: the full system path, the removal
// and installation arguments and the UI switches.
TEST_F(InstallRuns, SwitchesFollowTheUiLevelAndTheSilentFlag) {
    ASSERT_TRUE(msiexec(install_arguments(package_file("testproduct-v1.msi"), L" /quiet")));
    MsiexecStandIn standIn;
    ASSERT_TRUE(standIn.ok());
    const std::string program = "line=\"" + narrow(system_msiexec_path()) + "\" ";
    const std::string removal =
        "flags=1 show=0 " + program + "/x " + narrow(kV1) + " /quiet UPGRADINGPRODUCTCODE=" + narrow(kV1);
    struct Case {
        const char* name;
        std::wstring arguments;
        bool removePrevious;
        std::vector<std::string> expected;  // whole lines, or the install line's show flag and ending
    };
    const std::string install = "flags=1 show=1 " + program + "/i \"";
    const Case cases[] = {
        {"InstLevel35", L" /msiuilevel=35", true, {removal, install + "*\\TestProduct.msi\" /qb!"}},
        {"InstSilent", L" /silentmode=true", false, {install + "*\\TestProduct.msi\" /quiet"}},
        {"InstLevel0", L" /msiuilevel=0", false, {install + "*\\TestProduct.msi\""}},
        {"InstLevel6", L" /msiuilevel=6", false, {install + "*\\TestProduct.msi\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.exit_with(0);
        RunSetup setup;
        setup.preferences = "<showInstallUI>true</showInstallUI>";
        setup.arguments = c.arguments;
        setup.olderVersions = older_version(kV1);
        setup.settings = {{"uninstallPreviousVersions", c.removePrevious ? "true" : "false"}};
        const Outcome o = run(c.name, setup);
        ASSERT_TRUE(o.note.empty()) << o.note;
        EXPECT_FALSE(o.run.timedOut);
        const std::vector<std::string> lines = standIn.take_lines();
        ASSERT_EQ(lines.size(), c.expected.size()) << joined(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.expected[i];
            const std::size_t star = want.find('*');
            if (star == std::string::npos) {
                EXPECT_EQ(lines[i], want);
            } else {
                EXPECT_TRUE(starts_with(lines[i], want.substr(0, star))) << lines[i];
                const std::string tail = want.substr(star + 1);
                EXPECT_TRUE(lines[i].size() >= tail.size() &&
                            lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0)
                    << lines[i];
            }
        }
    }
}

// What the installer's exit code makes of the run, seen by the user and by
// the updater: 1602 is a cancellation without a box, a failure of an
// installer that showed its own UI has no text, a quiet failure names the
// code as a signed HRESULT. None leaves a resume entry or reports success.
TEST_F(InstallRuns, ExitCodesOfTheInstaller) {
    struct Case {
        const char* name;
        DWORD exitCode;  // of the stand-in; 0: the real msiexec with the failing package
        bool showUi;
        std::vector<std::string> boxes;
        const char* errorReport;  // the updater's last report before Disconnect, or ""
    };
    const Case cases[] = {
        {"InstCancelled", 1602, true, {}, "ErrorReport message= code=1602"},
        {"InstRebootShown", 3010, true, {}, ""},
        {"InstRebootQuiet",
         3010,
         false,
         {" The installation failed. Error: -2147021886. Task name: RunMSI."},
         "ErrorReport message= The installation failed. Error: -2147021886. Task name: RunMSI. code=0"},
        {"InstFailing",
         0,
         false,
         {" The installation failed. Error: -2147023293. Task name: RunMSI."},
         "ErrorReport message= The installation failed. Error: -2147023293. Task name: RunMSI. code=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MsiexecStandIn> standIn;
        RunSetup setup;
        if (c.exitCode != 0) {
            standIn = std::make_unique<MsiexecStandIn>();
            ASSERT_TRUE(standIn->ok());
            standIn->exit_with(c.exitCode);
        } else {
            setup.package = "failing.msi";
        }
        setup.updaterMode = true;
        setup.preferences =
            c.showUi ? "<showInstallUI>true</showInstallUI>" : "<showInstallUI>false</showInstallUI>";
        const Outcome o = run(c.name, setup);
        expect_ended(o, c.boxes);
        if (standIn) {
            EXPECT_EQ(standIn->take_lines().size(), 1u);
        }
        EXPECT_FALSE(installed(kV2));
        EXPECT_FALSE(installed(kFailing));
        EXPECT_EQ(installation_notices(o.updaterLog), (std::vector<std::string>{"0x8", "0x1003", "0x7"}))
            << joined(o.updaterLog);
        ASSERT_GE(o.updaterLog.size(), 2u);
        const std::string& beforeEnd = o.updaterLog[o.updaterLog.size() - 2];
        if (*c.errorReport) {
            EXPECT_TRUE(starts_with(beforeEnd, c.errorReport)) << beforeEnd;
        } else {
            EXPECT_FALSE(starts_with(beforeEnd, "ErrorReport ")) << beforeEnd;
        }
        EXPECT_TRUE(resume_entries().empty());
    }
}

// Outside updater mode a quiet failure is the user's box; the resume entry
// written before the installation is removed after an ordinary failure and
// kept when Windows asked to end the session meanwhile.
TEST_F(InstallRuns, ResumeEntryGoesAfterAFailureAndStaysWhenTheSessionEnds) {
    {
        SCOPED_TRACE("ordinary failure");
        RunSetup setup;
        setup.package = "failing.msi";
        const Outcome o = run("InstFailBox", setup);
        expect_ended(o, {" The installation failed. Error: -2147023293. Task name: RunMSI."});
        EXPECT_TRUE(resume_entries().empty());
    }
    {
        SCOPED_TRACE("session ends during the installation");
        MsiexecStandIn standIn;
        ASSERT_TRUE(standIn.ok());
        standIn.exit_with(1603, 3000);
        bool asked = false;
        RunSetup setup;
        const Outcome o = run("InstSessionEnds", setup, [&](DWORD pid) {
            if (asked || !standIn.started()) return;
            if (HWND window = progress_window_of(pid)) {
                DWORD_PTR result = 0;
                SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 2000, &result);
                asked = true;
            }
        });
        EXPECT_TRUE(asked);
        // No box while the session ends.
        expect_ended(o, {});
        const std::map<std::string, std::string> entries = resume_entries();
        ASSERT_EQ(entries.size(), 1u);
        const std::string& line = entries.begin()->second;
        EXPECT_TRUE(contains(line, "qrinst-InstSessionEnds.exe\" /afterreboot=\"")) << line;
        // The run keeps the cache folder the entry points to.
        const std::size_t at = line.find("/afterreboot=\"") + 14;
        const std::string cache = line.substr(at, line.size() - at - 1);
        EXPECT_TRUE(exists(widen(cache) + L"\\TestProduct.msi")) << cache;
        testing_support::remove_tree(widen(cache));
    }
}

// A refused package notice ends the run before anything is installed; the
// final notice still goes out.
TEST_F(InstallRuns, RefusedPackageNoticeInstallsNothing) {
    RunSetup setup;
    setup.updaterMode = true;
    setup.fakeOptions = L"/refuse-notice-kind=0x8 /refuse-notice-text=TestProduct.msi";
    const Outcome o = run("InstRefuse8", setup);
    expect_ended(o, {});
    EXPECT_FALSE(installed(kV2));
    EXPECT_EQ(installation_notices(o.updaterLog), (std::vector<std::string>{"0x8", "0x7"}))
        << joined(o.updaterLog);
    ASSERT_GE(o.updaterLog.size(), 2u);
    EXPECT_EQ(o.updaterLog[o.updaterLog.size() - 2], "ErrorReport message= code=1602");
    EXPECT_TRUE(resume_entries().empty());
}

// ---- a run killed midway --------------------------------------------------

std::wstring common_app_data() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Ends a process at once, as a crash or the task manager would, together
// with the children of that name it started (an installer it waits for).
void kill_with_children(DWORD processId, const wchar_t* childName) {
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            if (entry.th32ParentProcessID == processId && _wcsicmp(entry.szExeFile, childName) == 0)
                children.push_back(entry.th32ProcessID);
        CloseHandle(snapshot);
    }
    children.insert(children.begin(), processId);
    for (DWORD id : children) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process) continue;
        TerminateProcess(process, 77);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

// Whether a folder name is <application>_ followed by digits only.
bool cache_folder_form(const std::wstring& name, const std::wstring& prefix) {
    if (name.size() <= prefix.size() || _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0)
        return false;
    return name.find_first_not_of(L"0123456789", prefix.size()) == std::wstring::npos;
}

// The downloader is killed while it fetches the package (after two listed
// files are complete) or while the installer runs. The next run, given the
// killed run's cache folder as a reboot resume would give it (for a kill
// during the installation: the resume entry's own command line), fetches
// only the description and what is not in place with its digest; a plain
// run starts a fresh cache folder, removes the killed one and fetches
// everything. Either way the package ends installed, no resume entry is
// left (after a plain run not even the killed installation's, whose folder
// the fresh run removed) and no cache folder stays behind.
TEST_F(InstallRuns, KilledRunIsCompletedByTheNextRun) {
    enum class Kill { download, installation };
    struct Case {
        const char* name;
        Kill during;
        bool resume;
        std::vector<std::string> fetched;  // by the next run
    };
    const std::string listed = "1 1033/1.0.0/";
    const std::vector<std::string> everything = {"1 version_info.xml 200", listed + "a.txt 200",
                                                 listed + "b.bin 200", listed + "TestProduct.msi 200"};
    const Case cases[] = {
        {"KillDownloadResume",
         Kill::download,
         true,
         {"1 version_info.xml 200", listed + "TestProduct.msi 200"}},
        {"KillDownloadRerun", Kill::download, false, everything},
        {"KillInstallResume", Kill::installation, true, {"1 version_info.xml 200"}},
        {"KillInstallRerun", Kill::installation, false, everything},
    };
    const std::string package = testing_support::read_file(package_file("testproduct-v2.msi"));
    ASSERT_FALSE(package.empty());
    const std::string a = "first file\r\n";
    const std::string b = pattern(100000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_test_products();
        remove_resume_entries_of_tests();
        std::string note;
        t_problems = &note;
        Deployment d(c.name);
        testing_support::remove_tree(d.folder());
        const std::wstring base = common_app_data();
        for (const std::wstring& old : folders_starting(base, d.cache_prefix()))
            testing_support::remove_tree(base + L"\\" + old);
        const std::wstring served = d.folder() + L"1033\\1.0.0\\";
        const std::string files =
            file_elements(served, {{"a.txt", a, ""}, {"b.bin", b, ""}, {"TestProduct.msi", package, ""}});
        write_file(d.folder() + L"version_info.xml", install_description(files, RunSetup{}));
        // Slow enough that the kill lands mid-transfer.
        const std::wstring pace = served + L"TestProduct.msi.pace";
        if (c.during == Kill::download) write_file(pace, "1000 200");
        const std::wstring exe = work_ / (L"qrkill-" + widen(c.name) + L".exe");
        ASSERT_TRUE(d.stamp(exe, d.http_url(),
                            {{"privileges", "administrator"},
                             {"productCode", narrow(kV2)},
                             {"componentCodes", kManifestComponent}}));
        t_problems = nullptr;
        ASSERT_TRUE(note.empty()) << note;

        // The killed run: its installer (the stand-in) would take a minute.
        std::unique_ptr<MsiexecStandIn> standIn;
        if (c.during == Kill::installation) {
            standIn = std::make_unique<MsiexecStandIn>();
            ASSERT_TRUE(standIn->ok());
            standIn->exit_with(0, 60000);
        }
        DWORD killed = 0;
        const std::size_t earlier = requests_for(d.name()).size();  // the log outlives a test run
        const RunResult first = run_downloader(quote(exe), [&](DWORD pid) {
            if (killed) return;
            if (c.during == Kill::installation) {
                if (!standIn->started()) return;
            } else {
                const std::vector<std::string> seen = requests_for(d.name());
                if (seen.size() <= earlier || !contains(seen.back(), "TestProduct.msi")) return;
            }
            killed = pid;
            kill_with_children(pid, L"msiexec.exe");
        });
        ASSERT_TRUE(first.started);
        ASSERT_NE(killed, 0u) << "never killed";
        EXPECT_EQ(first.exitCode, 77u);
        EXPECT_TRUE(first.boxes.empty()) << joined(first.boxes);
        if (standIn) {
            EXPECT_EQ(standIn->take_lines().size(), 1u);
            standIn.reset();
        }
        DeleteFileW(pace.c_str());

        // What the killed run left: its cache folder with the files that
        // were complete, and a resume entry only once it began to install.
        const std::vector<std::wstring> caches = folders_starting(base, d.cache_prefix());
        ASSERT_EQ(caches.size(), 1u);
        EXPECT_TRUE(cache_folder_form(caches[0], d.cache_prefix())) << narrow(caches[0]);
        const std::wstring cache = base + L"\\" + caches[0];
        const std::map<std::string, std::string> kept = files_below(cache);
        EXPECT_EQ(kept.count("a.txt") ? kept.at("a.txt") : "", a);
        EXPECT_TRUE(kept.count("b.bin") && kept.at("b.bin") == b);
        EXPECT_EQ(kept.count("TestProduct.msi"), c.during == Kill::installation ? 1u : 0u);
        const std::map<std::string, std::string> entries = resume_entries();
        std::wstring resumeLine = quote(exe) + L" /afterreboot=" + quote(cache);
        if (c.during == Kill::installation) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries.begin()->first, "qrdownloader_" + std::to_string(killed));
            const std::string& line = entries.begin()->second;
            EXPECT_TRUE(contains(line, narrow(L"qrkill-" + widen(c.name) + L".exe\" /afterreboot=\"")))
                << line;
            EXPECT_EQ(lower(line.substr(line.find(" /afterreboot="))),
                      lower(" /afterreboot=\"" + narrow(cache) + "\""));
            resumeLine = widen(line);  // as Windows would start it at the next logon
        } else {
            EXPECT_TRUE(entries.empty());
        }

        // The next run.
        const std::size_t before = requests_for(d.name()).size();
        const RunResult next = run_downloader(c.resume ? resumeLine : quote(exe));
        std::vector<std::string> fetched = requests_for(d.name());
        fetched.erase(fetched.begin(), fetched.begin() + static_cast<std::ptrdiff_t>(before));
        Outcome o;
        o.run = next;
        expect_ended(o, {});
        EXPECT_EQ(fetched, c.fetched) << joined(fetched);
        EXPECT_TRUE(installed(kV2));
        const std::map<std::string, std::string> left = resume_entries();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.begin()->first + " " + left.begin()->second);
        EXPECT_TRUE(folders_starting(base, d.cache_prefix()).empty());
    }
}

// ---- the managed custom-action module ------------------------------------

// A deployment of the managed test package whose description names the
// module and asks for it to run inside the downloader. No component of the
// package holds a manifest: the run ends after the installation without
// writing one, and without a message.
RunSetup managed_setup() {
    RunSetup setup;
    setup.packagePath = bin_dir() + L"..\\standin-fixtures\\managed\\package.msi";
    setup.filesAttributes =
        " customActionAssembly=\"Sample.Actions\" customActionClass=\"Sample.Actions.Module\"";
    setup.preferences = "<showInstallUI>false</showInstallUI><loadCAInDownloader>true</loadCAInDownloader>";
    setup.settings = {{"productCode", narrow(kManaged)},
                      {"componentCodes", "{00000000-0000-0000-0000-0000000000A1}"}};
    return setup;
}

// A value the managed test package wrote, "(none)" when missing.
std::string managed_value(const wchar_t* name) {
    RegistryKey key(HKEY_LOCAL_MACHINE);
    if (key.open(L"SOFTWARE\\QuillrunManagedTest", KEY_READ) != ERROR_SUCCESS) return "(none)";
    return narrow(key.value(name).read().text());
}

int installer_progress_count(const std::vector<std::string>& log, bool mainPackage) {
    const std::string prefix = std::string("InstallerProgress main=") + (mainPackage ? "1 " : "0 ");
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return starts_with(l, prefix); }));
}

// The package is installed inside the downloader: the module is offered the
// run's UI level and an empty properties text, what it hands back reaches
// Windows Installer (the package records both), it sees the installer's
// messages, and the updater hears them as installer progress.
TEST_F(InstallRuns, ManagedModuleInstallsInProcessWithItsPropertiesAndUiLevel) {
    ManagedModule module;
    ASSERT_TRUE(module.ok());
    struct Case {
        const char* name;
        bool showUi;
        std::wstring arguments;
        std::string script;
        const char* offeredLevel;  // to DoBeforeInstall
        const char* value;         // QRVALUE as installed
        const char* uiLevel;       // the installer's UILevel
    };
    const Case cases[] = {
        {"InstManaged", false, L"",
         "writetext DoBeforeInstall 0 QRVALUE=fromDownloader\nwrite DoBeforeInstall 1 3\n", "2",
         "fromDownloader", "3"},
        {"InstManagedLevel", true, L" /msiuilevel=4", "", "4", "unset", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_test_products();
        module.script(c.script);
        RunSetup setup = managed_setup();
        setup.updaterMode = true;
        TempDir logFolder(L"qrmanagedlog");
        const std::wstring diagnostics = logFolder / L"run.log";
        setup.arguments = c.arguments + L" /log=" + diagnostics;
        if (c.showUi)
            setup.preferences =
                "<showInstallUI>true</showInstallUI><loadCAInDownloader>true</loadCAInDownloader>";
        const Outcome o = run(c.name, setup);
        expect_ended(o, {});
        EXPECT_TRUE(installed(kManaged));
        EXPECT_EQ(managed_value(L"Value"), c.value);
        EXPECT_EQ(managed_value(L"UILevel"), c.uiLevel);

        EXPECT_EQ(module.order(),
                  (std::vector<std::string>{"SetParentWindowHandle", "DoInitialize", "DoBeforeInstall",
                                            "DoInstallUIAction", "DoAfterInstall", "Dispose"}))
            << module.log();
        EXPECT_GT(module.calls("DoInstallUIAction").size(), 3u);
        const std::vector<std::string> before = module.calls("DoBeforeInstall");
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(
            contains(before[0], " | I8 @->null | I8 @->" + std::string(c.offeredLevel) + " | I8 @->0]"))
            << before[0];

        EXPECT_EQ(installation_notices(o.updaterLog),
                  (std::vector<std::string>{"0x8", "0x1003", "0x2003", "0x7", "0x2003"}))
            << joined(o.updaterLog);
        EXPECT_GT(installer_progress_count(o.updaterLog, true), 3) << joined(o.updaterLog);
        EXPECT_EQ(installer_progress_count(o.updaterLog, false), 0);
        for (const std::string& line : o.updaterLog) EXPECT_FALSE(starts_with(line, "ErrorReport ")) << line;
        EXPECT_TRUE(resume_entries().empty());

        // The diagnostic log has the in-process run: what it opened with
        // which properties, and how the installation ended.
        const std::string logged = testing_support::read_file(diagnostics);
        const std::size_t opened = logged.find("installer in process: install ");
        EXPECT_NE(opened, std::string::npos) << logged;
        if (!c.script.empty()) {
            EXPECT_NE(logged.find("properties \"QRVALUE=fromDownloader\"", opened), std::string::npos)
                << logged;
        }
        EXPECT_NE(logged.find("installer in process: INSTALL ended with 0", opened), std::string::npos)
            << logged;
    }
}

// Two installed previous versions; the module cancels the removal of one:
// only that one stays, the other is removed in-process (offered to the
// module with its install folder and "REMOVE=ALL"), and the package is
// installed.
TEST_F(InstallRuns, ManagedRemovalCancelledByTheModuleSkipsOnlyThatProduct) {
    ManagedModule module;
    ASSERT_TRUE(module.ok());
    ASSERT_TRUE(msiexec(install_arguments(package_file("testproduct-v1.msi"), L" /quiet")));
    ASSERT_TRUE(msiexec(install_arguments(package_file("testproduct-v2.msi"), L" /quiet")));
    ASSERT_TRUE(installed(kV1) && installed(kV2));
    const std::wstring folder = manifest_folder();
    ASSERT_FALSE(folder.empty());
    module.script("writeif DoBeforeUninstall " + narrow(kV1) + " 2 1\n");

    RunSetup setup = managed_setup();
    setup.updaterMode = true;
    setup.olderVersions = older_version(kV1) + older_version(kV2);
    setup.settings["uninstallPreviousVersions"] = "true";
    setup.settings["hostApplications"] = "Excel;Word";
    const Outcome o = run("InstManagedSkip", setup);
    expect_ended(o, {});
    EXPECT_TRUE(installed(kV1));
    EXPECT_FALSE(installed(kV2));
    EXPECT_TRUE(installed(kManaged));

    const std::vector<std::string> removals = module.calls("DoBeforeUninstall");
    ASSERT_EQ(removals.size(), 2u) << module.log();
    // As offered; the cancel is written back after the call.
    for (std::size_t i = 0; i < 2; ++i) {
        const std::wstring& code = i == 0 ? kV1 : kV2;
        EXPECT_EQ(removals[i],
                  " BSTR \"" + narrow(code) + "\" BSTR \"" + narrow(folder) +
                      "\" [vt=0x2000 dims=1 elements=12 lbound=0 | I8 @->\"REMOVE=ALL\" block | I8 "
                      "@->2 | I8 @->0 | BSTR \"Excel;Word\"]");
    }
    EXPECT_EQ(
        installation_notices(o.updaterLog),
        (std::vector<std::string>{"0x8", "0x1004", "0x1004", "0x2004", "0x1003", "0x2003", "0x7", "0x2003"}))
        << joined(o.updaterLog);
    for (const std::string& line : notice_lines(o.updaterLog)) {
        if (starts_with(line, "Notice kind=0x2004 ")) {
            EXPECT_TRUE(contains(line, " text=" + narrow(kV2) + " ")) << line;
        }
    }
    // The removal's progress is not the main package's.
    EXPECT_GT(installer_progress_count(o.updaterLog, false), 0) << joined(o.updaterLog);
    EXPECT_GT(installer_progress_count(o.updaterLog, true), 0);
    EXPECT_TRUE(resume_entries().empty());
}

// A cancel from DoInitialize (before any removal) or from DoBeforeInstall
// (after the removals) ends the run successfully as a cancelled run: no box,
// exit code 0, nothing installed, the final notice, the task's step counted
// done (the engine's 0x2003 after notice 7) and the updater told of the
// cancel (1602); the module is disposed.
TEST_F(InstallRuns, ManagedModuleCancelEndsTheRunAsCancelled) {
    ManagedModule module;
    ASSERT_TRUE(module.ok());
    struct Case {
        const char* name;
        const char* script;
        bool updaterMode;
        bool v1After;  // the installed previous version
        std::vector<std::string> methods;
        std::vector<std::string> notices;
    };
    const std::vector<std::string> initialise = {"SetParentWindowHandle", "DoInitialize", "Dispose"};
    const std::vector<std::string> beforeInstall = {"SetParentWindowHandle", "DoInitialize",
                                                    "DoBeforeUninstall",     "DoInstallUIAction",
                                                    "DoBeforeInstall",       "Dispose"};
    const Case cases[] = {
        {"InstCancelInit", "write DoInitialize 0 1\n", true, true, initialise, {"0x8", "0x7", "0x2003"}},
        {"InstCancelBefore",
         "write DoBeforeInstall 2 1\n",
         true,
         false,
         beforeInstall,
         {"0x8", "0x1004", "0x2004", "0x1003", "0x7", "0x2003"}},
        {"InstCancelBeforeBox", "write DoBeforeInstall 2 1\n", false, false, beforeInstall, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_test_products();
        ASSERT_TRUE(msiexec(install_arguments(package_file("testproduct-v1.msi"), L" /quiet")));
        module.script(c.script);
        RunSetup setup = managed_setup();
        setup.updaterMode = c.updaterMode;
        setup.olderVersions = older_version(kV1);
        setup.settings["uninstallPreviousVersions"] = "true";
        const Outcome o = run(c.name, setup);
        expect_ended(o, {});
        EXPECT_FALSE(installed(kManaged));
        EXPECT_EQ(installed(kV1), c.v1After);
        EXPECT_EQ(module.order(), c.methods) << module.log();
        if (c.updaterMode) {
            EXPECT_EQ(installation_notices(o.updaterLog), c.notices) << joined(o.updaterLog);
            ASSERT_GE(o.updaterLog.size(), 2u);
            EXPECT_EQ(o.updaterLog[o.updaterLog.size() - 2], "ErrorReport message= code=1602");
        }
        EXPECT_TRUE(resume_entries().empty());
    }
}

// In-process failures name the installer's result: " (Error = %d)." for a
// result between 1601 and 1699, else " (HRESULT = 0x%x).". The installation
// fails on the package's launch condition; the removal on the same
// condition, which the module's properties text switches on.
TEST_F(InstallRuns, ManagedFailuresNameTheInstallersResult) {
    ManagedModule module;
    ASSERT_TRUE(module.ok());
    {
        SCOPED_TRACE("installation");
        module.script("");
        RunSetup setup = managed_setup();
        setup.packagePath = package_file("failing.msi");
        const Outcome o = run("InstManagedFailing", setup);
        expect_ended(o, {"Failed to execute the install action (Error = 1603). Task name: RunMSI."});
        EXPECT_FALSE(installed(kFailing));
        EXPECT_EQ(module.order().back(), "Dispose");
    }
    {
        SCOPED_TRACE("removal");
        ASSERT_TRUE(msiexec(install_arguments(managed_setup().packagePath, L" /quiet")));
        ASSERT_TRUE(installed(kManaged));
        module.script("writetext DoBeforeUninstall 0 REMOVE=ALL FAILME=1\n");
        RunSetup setup = managed_setup();
        setup.packagePath.clear();  // testproduct-v2
        setup.olderVersions = older_version(kManaged);
        setup.settings = {{"uninstallPreviousVersions", "true"}};
        const Outcome o = run("InstManagedRemovalFails", setup);
        expect_ended(o, {"Failed to execute the uninstall action (Error = 1603). Task name: RunMSI."});
        EXPECT_TRUE(installed(kManaged));
        EXPECT_FALSE(installed(kV2));
    }
    {
        // A description naming a package it does not list: the installer
        // cannot open the file, a result outside 1601-1699.
        SCOPED_TRACE("package missing");
        remove_test_products();
        module.script("");
        const Outcome o = run("InstManagedNoPackage", managed_setup(), {}, [](const Deployment& d) {
            std::string xml = testing_support::read_file(d.folder() + L"version_info.xml");
            const std::size_t at = xml.find("msi=\"TestProduct.msi\"");
            if (at == std::string::npos) return problem("no msi attribute");
            xml.replace(at, 21, "msi=\"Missing.msi\"");
            write_file(d.folder() + L"version_info.xml", xml);
        });
        // A package the description does not list had no digest checked: it
        // is refused before the module or Windows Installer sees it (the
        // HRESULT form of the open failure is shown by installer_run_test).
        expect_ended(o, {"Invalid file name 'Missing.msi' in version_info.xml. Task name: RunMSI."});
        EXPECT_FALSE(installed(kManaged));
    }
}

}  // namespace
