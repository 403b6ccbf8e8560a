// In-process removal and installation of a wixl package, with the test-only
// mscoree.dll hosting the module that changes properties, UI level and
// cancel, and answers the installer's messages.
#include "installer_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

using testing_support::TempDir;

namespace {

// SetUp creates this key with an InstallRoot inside the test's temporary folder, and TearDown
// deletes the whole tree whether or not it existed before.
constexpr wchar_t kFrameworkKey[] = L"SOFTWARE\\Microsoft\\.NETFramework";
// The removals name this product, and TearDown removes it with msiexec /x, so no test leaves it
// installed.
constexpr wchar_t kProductCode[] = L"{6B1D1C1E-7A0F-4C39-9E55-2F0D8E3A4B11}";
constexpr wchar_t kMarkerKey[] = L"SOFTWARE\\QuillrunManagedTest";
constexpr unsigned kProgress = 0x0A000000;  // INSTALLMESSAGE_PROGRESS

// GetSystemDirectoryW returns the count of characters it copied, so the string is cut there and
// given a trailing backslash for a file name to follow.
std::wstring system_folder() {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length) + L"\\";
}

// The value the package writes (32-bit registry view: the package is x86).
std::wstring marker() {
    wchar_t value[256] = {};
    // The buffer starts zeroed and size leaves its last character out, so the text stays
    // terminated even if the stored value has none; a missing key gives "(none)" and a failed read
    // "(no value)".
    DWORD size = sizeof(value) - sizeof(wchar_t);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMarkerKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return L"(none)";
    LSTATUS status = RegQueryValueExW(key, L"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : L"(no value)";
}

class InstallerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-in goes where the downloader loads mscoree.dll from; the
        // restore_mscoree step puts the original back.
        std::wstring target = system_folder() + L"mscoree.dll";
        std::wstring backup = system_folder() + L"mscoree.dll.qrtest-original";
        if (GetFileAttributesW(backup.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ASSERT_TRUE(MoveFileW(target.c_str(), backup.c_str())) << GetLastError();
        }
        std::wstring standin = testing_support::bin_dir() + L"..\\standins\\mscoree\\mscoree.dll";
        CopyFileW(standin.c_str(), target.c_str(),
                  FALSE);  // fails harmlessly while mapped by an earlier test

        // DetectFramework looks under InstallRoot for a version folder holding mscorlib.dll, so
        // one is made for v4.0.30319.
        root_ = temp_ / L"framework\\";
        CreateDirectoryW(root_.c_str(), nullptr);
        CreateDirectoryW((root_ + L"v4.0.30319").c_str(), nullptr);
        testing_support::write_file(root_ + L"v4.0.30319\\mscorlib.dll", "MZ");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating null as well.
        RegSetValueExW(key, L"InstallRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>(root_.c_str()),
                       static_cast<DWORD>((root_.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        SetEnvironmentVariableW(L"QR_MSCOREE_LOG", (temp_ / L"calls.log").c_str());
        SetEnvironmentVariableW(L"QR_MSCOREE_SCRIPT", (temp_ / L"script.txt").c_str());
        script("");
        std::wstring config;
        // The steps run in the same order as an installation: detect, start, domain, custom
        // module. && stops at the first step that fails and leaves its text in error_.
        ASSERT_TRUE(host_.DetectFramework(error_) && host_.StartRuntime(error_) &&
                    host_.CreateAppDomain(temp_ / L"cache", L"C:\\own", L"Sample.Actions", config, error_) &&
                    host_.CreateCustomModule(L"Sample.Actions", L"Sample.Actions.Module", error_));
        package_ = testing_support::bin_dir() + L"..\\standin-fixtures\\managed\\package.msi";
    }
    void TearDown() override {
        host_.ShutdownRuntime();
        // Leave no product behind whatever the test did.
        testing_support::run_process(L"msiexec /x " + std::wstring(kProductCode) + L" /qn");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFrameworkKey);
        SetEnvironmentVariableW(L"QR_MSCOREE_LOG", nullptr);
        SetEnvironmentVariableW(L"QR_MSCOREE_SCRIPT", nullptr);
    }

    void script(const std::string& text) { testing_support::write_file(temp_ / L"script.txt", text); }
    // Counts the log lines that start with the Invoke prefix for the method. rfind at position 0
    // is a prefix test, and the trailing space keeps a name from matching a longer one that begins
    // with it.
    int invocations(const std::string& method) {
        std::istringstream log(testing_support::read_file(temp_ / L"calls.log"));
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.rfind("Invoke Sample.Actions.Module " + method + " ", 0) == 0;
        return count;
    }

    // Each run is built from the fixture's host, error, cancel flag and installer handle. Its
    // callbacks append each message kind to kinds_ and count each reset in resets_; the lambdas
    // capture this, so a run must not outlive the test.
    InstallerRun run() {
        return InstallerRun{host_,
                            error_,
                            cancelled_,
                            installer_,
                            false,
                            [this](unsigned kind, unsigned long) { kinds_.push_back(kind); },
                            [this] { ++resets_; }};
    }

    TempDir temp_{L"installerrun"};
    std::wstring root_, package_;
    ManagedHost host_;
    OperationError error_;
    bool cancelled_ = false;
    unsigned long installer_ = 0;
    std::vector<unsigned> kinds_;
    int resets_ = 0;
};

TEST_F(InstallerRunTest, InstallsWithTheModulesPropertiesThenRemoves) {
    // Slot 0 gets the property text and slot 1 gets level 2. Of the items, "=skipped" has no name
    // and "novalue" has no '='; the marker shows that QRVALUE=fromModule reached the package.
    script("writetext DoBeforeInstall 0 QRVALUE=fromModule  =skipped novalue\nwrite DoBeforeInstall 1 2\n");
    InstallerRun installation = run();
    ASSERT_EQ(install_in_process(installation, {package_, 5, false}), RunOutcome::Done)
        << error_.text.c_str();
    EXPECT_EQ(marker(), L"fromModule");
    EXPECT_EQ(installer_, 0u);  // closed again
    EXPECT_EQ(resets_, 1);
    EXPECT_FALSE(cancelled_);
    EXPECT_EQ(error_.text, L"");
    // Every message reached the progress translation and the module.
    EXPECT_GT(kinds_.size(), 3u);
    EXPECT_NE(std::find(kinds_.begin(), kinds_.end(), kProgress), kinds_.end());
    // Equal counts mean the module was asked exactly once for each message the handler recorded,
    // progress messages included.
    EXPECT_EQ(invocations("DoInstallUIAction"), static_cast<int>(kinds_.size()));

    // A removal the module cancels skips the product; the next one removes it.
    script("write DoBeforeUninstall 2 1\n");
    // Slot 2 is the cancel flag: set from DoBeforeUninstall, it ends the removal as
    // CancelledByModule, and the marker still reads fromModule.
    InstallerRun skipped = run();
    EXPECT_EQ(remove_in_process(skipped, {kProductCode, L"", L"Excel", 2, false}),
              RunOutcome::CancelledByModule);
    EXPECT_EQ(marker(), L"fromModule");
    // With the script empty the module cancels nothing, so this removal goes through.
    script("");
    InstallerRun removal = run();
    EXPECT_EQ(remove_in_process(removal, {kProductCode, L"", L"Excel", 2, false}), RunOutcome::Done)
        << error_.text.c_str();
    EXPECT_EQ(marker(), L"(none)");
}

TEST_F(InstallerRunTest, CancelsEndWithoutAnInstallation) {
    // From DoBeforeInstall: no installer run at all.
    script("write DoBeforeInstall 2 1\n");
    InstallerRun before = run();
    EXPECT_EQ(install_in_process(before, {package_, 2, false}), RunOutcome::CancelledByModule);
    // An empty kinds_ shows the handler received no message at all.
    EXPECT_TRUE(kinds_.empty());
    EXPECT_EQ(marker(), L"(none)");
    EXPECT_FALSE(cancelled_);  // the engine sets it from the module's flag
    EXPECT_EQ(error_.text, L"");
}

// Under Wine this package installs even when every message is answered
// IDCANCEL (the 1602 result cannot be produced here), so the handler's
// answers are checked directly: the module's type codes, and IDCANCEL for
// every message once the module asked for it.
TEST_F(InstallerRunTest, OnceCancelledEveryMessageIsAnsweredWithCancel) {
    // The handler is called directly; installer_ is still 0, which is the UI8 0x0 the module
    // receives first.
    InstallerRun messages = run();
    bool cancel_asked = false;
    script("write DoInstallUIAction 0 1\n");
    // The module writes 1 into the result and the answer is IDOK; kinds_ gets only the top byte of
    // the type, 0x04000000.
    EXPECT_EQ(answer_installer_message(messages, cancel_asked, 0x04000321, 77), IDOK);
    EXPECT_EQ(kinds_, std::vector<unsigned>{0x04000000});
    std::istringstream log(testing_support::read_file(temp_ / L"calls.log"));
    std::string last;
    for (std::string line; std::getline(log, line);) last = line;
    // 0x04000000 is logged as 67108864 and 77 goes through as UI8 0x4d. The low bits 0x321 arrive
    // as the three I1 values 1, 2 and 3, one per hexadecimal digit from the lowest up.
    EXPECT_NE(last.find("args: UI8 0x0 UINT 67108864 UI8 0x4d I1 1 I1 2 I1 3 ["), std::string::npos) << last;
    script("write DoInstallUIAction 0 2\n");
    // A result of 2 is answered IDCANCEL and sets cancel_asked.
    EXPECT_EQ(answer_installer_message(messages, cancel_asked, 0x08000000, 0), IDCANCEL);
    EXPECT_TRUE(cancel_asked);
    script("write DoInstallUIAction 0 1\n");
    // Once cancel_asked is set, a progress message and the next message are both answered
    // IDCANCEL, even though the module now writes 1.
    EXPECT_EQ(answer_installer_message(messages, cancel_asked, 0x0A000000, 0), IDCANCEL);
    EXPECT_EQ(answer_installer_message(messages, cancel_asked, 0x08000000, 0), IDCANCEL);
    EXPECT_EQ(error_.text, L"");
}

TEST_F(InstallerRunTest, FailuresGiveTheFormattedTexts) {
    InstallerRun missing = run();
    // The missing file fails with 2, which lies outside 1601 to 1699, so the text takes the
    // HRESULT form.
    EXPECT_EQ(install_in_process(missing, {temp_ / L"missing.msi", 2, false}), RunOutcome::Failed);
    EXPECT_EQ(error_.text, L"Failed to open the msi package (HRESULT = 0x80070002).");
    EXPECT_EQ(error_.code, 0x80070002u);
    testing_support::write_file(temp_ / L"text.msi", "not a package");
    InstallerRun not_package = run();
    EXPECT_EQ(install_in_process(not_package, {temp_ / L"text.msi", 2, false}), RunOutcome::Failed);
    // 1627 lies within 1601 to 1699, so the text shows the number, while the code is 0x80070000 +
    // 0x65B = 0x8007065B.
    EXPECT_EQ(error_.text, L"Failed to open the msi package (Error = 1627).");
    EXPECT_EQ(error_.code, 0x8007065Bu);

    script("writetext DoBeforeInstall 0 FAILME=1\n");
    InstallerRun failing = run();
    // The expected texts show the package failing with 1603 once the module passes FAILME=1; the
    // code is 0x80070000 + 0x643.
    EXPECT_EQ(install_in_process(failing, {package_, 2, false}), RunOutcome::Failed);
    EXPECT_EQ(error_.text, L"Failed to execute the install action (Error = 1603).");
    EXPECT_EQ(error_.code, 0x80070643u);
    EXPECT_FALSE(cancelled_);

    // With the installer's own UI shown, a failure adds no text.
    error_ = {};
    // error_ was cleared just above because the failed run left its 1603 text; only so does the
    // empty text below show that the shown-UI run wrote none.
    InstallerRun shown = run();
    EXPECT_EQ(install_in_process(shown, {package_, 2, true}), RunOutcome::Failed);
    EXPECT_EQ(error_.text, L"");

    // Empties the script so FAILME is no longer passed; the removal then fails only because
    // nothing is installed.
    script("");
    InstallerRun not_installed = run();
    EXPECT_EQ(remove_in_process(not_installed, {kProductCode, L"", L"", 2, false}), RunOutcome::Failed);
    EXPECT_EQ(error_.text, L"Failed to open the msi package (Error = 1605).");
}

// Results 1601 to 1699 keep their number in the text, while 1600, 1700 and 5 show as an HRESULT.
// The code is 0x80070000 plus the result in each row: for example, 1700 = 0x6A4 gives 0x800706A4,
// printed with lower-case digits.
TEST(InstallerRunText, ErrorFormsAndPropertyItems) {
    const std::tuple<UINT, const wchar_t*, DWORD> forms[] = {
        {1601, L"P (Error = 1601).", 0x80070641},         {1699, L"P (Error = 1699).", 0x800706A3},
        {1600, L"P (HRESULT = 0x80070640).", 0x80070640}, {1700, L"P (HRESULT = 0x800706a4).", 0x800706A4},
        {5, L"P (HRESULT = 0x80070005).", 0x80070005},
    };
    for (const auto& [result, text, code] : forms) {
        OperationError error;
        set_installer_error(error, L"P", result);
        EXPECT_EQ(error.text, text);
        EXPECT_EQ(error.code, code);
    }
    // Runs of spaces separate the items. "=x" (no name) and "C" (no '=') are dropped, and "D=a=b"
    // splits at the first '=' into D and a=b. "B=" and "E=" keep their full text in item with an
    // empty value.
    std::vector<PropertyItem> items = property_items(L"  A=1   B= =x C D=a=b E= ");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, L"A");
    EXPECT_EQ(items[0].value, L"1");
    EXPECT_EQ(items[1].item, L"B=");
    EXPECT_EQ(items[1].value, L"");
    EXPECT_EQ(items[2].name, L"D");
    EXPECT_EQ(items[2].value, L"a=b");
    EXPECT_EQ(items[3].item, L"E=");
    // With the first argument true the level is 2, even for 35; with false, 0 becomes 5 and 6
    // stays 6.
    EXPECT_EQ(in_process_ui_level(true, 35), 2);
    EXPECT_EQ(in_process_ui_level(false, 0), 5);
    EXPECT_EQ(in_process_ui_level(false, 6), 6);
}

}  // namespace
