/*
 * Checks the msiexec helpers: how a UI level and the quiet decision become command-line switches,
 * how install and removal lines are built, how an exit code becomes success, cancellation or an
 * OperationError, and how run_msiexec and launch_process start a program. The process tests copy
 * qrargslog.exe under the wanted name into a temporary folder. Environment variables inherited by
 * the child point it at a log file and an exit code. Each run's log is read and cleared, so
 * StandIn must outlive the runs and its log must be taken after every run.
 */
#include "msiexec.h"

#include <gtest/gtest.h>

#include "engine_texts.h"
#include "process_launcher.h"
#include "test_support.h"
#include "text.h"

using testing_support::TempDir;

namespace {

// The level reads as flag bits over a base: 2 to 5 give /qn, /qb, /qr and /qf, 32 adds "!", 64
// adds "-" and 128 adds "+". So 163 = 128 + 32 + 3 gives " /qb!+". 34 = 32 + 2 gives nothing, as
// do 0, 1, 6 and a negative level.
TEST(Msiexec, UiLevelSwitchTable) {
    const std::pair<int, const wchar_t*> cases[] = {
        {2, L" /qn"},   {3, L" /qb"},    {4, L" /qr"},    {5, L" /qf"},    {35, L" /qb!"},
        {67, L" /qb-"}, {99, L" /qb!-"}, {130, L" /qn+"}, {131, L" /qb+"}, {163, L" /qb!+"},
        {0, L""},       {1, L""},        {6, L""},        {34, L""},       {-35, L""},
    };
    for (auto& [level, text] : cases) EXPECT_STREQ(ui_level_switch(level), text) << level;
}

// The string counts only in updater mode and ignores case, so "TRUE" is quiet while "false" and
// "yes" are not. A hidden UI or a silent run is quiet on its own. A quiet run gets " /quiet"
// whatever the level. Otherwise the level's switch is used, so level 6 adds nothing. A removal
// repeats the product code as UPGRADINGPRODUCTCODE after any switches.
TEST(Msiexec, QuietConditionAndSwitches) {
    const struct {
        bool show_ui, silent, updater_mode;
        const wchar_t* quiet_in_updater_mode;
        bool quiet;
    } cases[] = {
        {true, false, false, L"true", false}, {false, false, false, L"", true},
        {true, true, false, L"", true},       {true, false, true, L"TRUE", true},
        {true, false, true, L"false", false}, {true, false, true, L"yes", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(quiet_condition(c.show_ui, c.silent, c.updater_mode, c.quiet_in_updater_mode), c.quiet)
            << c.show_ui << c.silent << c.updater_mode;
    EXPECT_EQ(msiexec_switches(true, 35), L" /quiet");
    EXPECT_EQ(msiexec_switches(false, 35), L" /qb!");
    EXPECT_EQ(msiexec_switches(false, 6), L"");
    EXPECT_EQ(install_arguments(L"C:\\Cache A\\p.msi", L" /qb!"), L"/i \"C:\\Cache A\\p.msi\" /qb!");
    EXPECT_EQ(removal_arguments(L"{OLD}", L" /quiet"), L"/x {OLD} /quiet UPGRADINGPRODUCTCODE={OLD}");
    EXPECT_EQ(removal_arguments(L"{OLD}", L""), L"/x {OLD} UPGRADINGPRODUCTCODE={OLD}");
}

// Every case starts from the error {"earlier", 7}. Codes 0 and 259 succeed and leave it alone.
// 1602 is a cancellation whether shown or not. With the UI shown, other failures clear the error.
// Hidden, a code becomes a Win32-facility HRESULT: 1603 = 0x643 gives 0x80070643, printed signed
// as -2147023293. A code that already has the top bit set, like 0x80004005, is kept.
TEST(Msiexec, ExitCodeRules) {
    const struct {
        DWORD exit_code;
        bool shown;
        bool result, cancelled;
        std::wstring text;
        DWORD code;
    } cases[] = {
        {0, false, true, false, L"earlier", 7},
        {259, true, true, false, L"earlier", 7},
        {1602, false, false, true, L"", 0},
        {1602, true, false, true, L"", 0},
        {3010, true, false, false, L"", 0},
        {1603, true, false, false, L"", 0},
        {3010, false, false, false, L" The installation failed. Error: -2147021886.", 0x80070BC2},
        {1603, false, false, false, L" The installation failed. Error: -2147023293.", 0x80070643},
        {1, false, false, false, L" The installation failed. Error: -2147024895.", 0x80070001},
        // An HRESULT exit code is kept as it is.
        {0x80004005, false, false, false, L" The installation failed. Error: -2147467259.", 0x80004005},
    };
    for (auto& c : cases) {
        OperationError error{L"earlier", 7};
        bool cancelled = false;
        EXPECT_EQ(msiexec_exit_result(c.exit_code, c.shown, error, cancelled), c.result) << c.exit_code;
        EXPECT_EQ(cancelled, c.cancelled) << c.exit_code;
        EXPECT_EQ(error.text, c.text) << c.exit_code;
        EXPECT_EQ(error.code, c.code) << c.exit_code;
    }
}

TEST(Msiexec, SystemProgramIsInTheSystemFolder) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_TRUE(GetSystemDirectoryW(folder, MAX_PATH));
    EXPECT_TRUE(iequals(system_msiexec_path(), std::wstring(folder) + L"\\msiexec.exe"))
        << system_msiexec_path();
    EXPECT_TRUE(testing_support::file_exists(system_msiexec_path()));
}

// The stand-in program copied into a folder of its own under a given name;
// it logs how it was started into the folder's log.txt.
class StandIn {
public:
    // dir_ is declared before path_ and log_, so it is built first and both paths can be formed
    // from it. The variable is process-wide, so every child started later logs to this folder.
    explicit StandIn(const wchar_t* name) : dir_(L"qrstandin"), path_(dir_ / name), log_(dir_ / L"log.txt") {
        EXPECT_TRUE(CopyFileW((testing_support::bin_dir() + L"qrargslog.exe").c_str(), path_.c_str(), FALSE));
        SetEnvironmentVariableW(L"QR_ARGSLOG", log_.c_str());
    }
    // Clearing both variables stops a later test's children from logging or exiting with a
    // leftover code.
    ~StandIn() {
        SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
        SetEnvironmentVariableW(L"QR_ARGSLOG_EXIT", nullptr);
    }
    void exit_with(DWORD code) { SetEnvironmentVariableW(L"QR_ARGSLOG_EXIT", std::to_wstring(code).c_str()); }
    const std::wstring& path() const { return path_; }
    // The log lines so far, then an empty log.
    std::wstring take_log() {
        std::wstring text = widen(testing_support::read_file(log_));
        // Deleting the log leaves the next read empty until a program writes again. A missing log
        // reads as an empty string.
        DeleteFileW(log_.c_str());
        return text;
    }

private:
    TempDir dir_;
    std::wstring path_;
    std::wstring log_;
};

// The expected line is the quoted program path, a space, then the arguments exactly as built, and
// show= follows the shown flag. Error text is compared only on failure, because a success leaves
// {"earlier", 1} in place.
TEST(Msiexec, RunStartsTheProgramHiddenOrShownAndReadsItsExitCode) {
    StandIn msiexec(L"msiexec.exe");
    const std::wstring quoted = L"\"" + msiexec.path() + L"\" ";
    const struct {
        const char* name;
        std::wstring arguments;
        bool shown;
        DWORD exit_code;
        bool result, cancelled;
        std::wstring text;
        std::wstring log;
    } cases[] = {
        {"install, UI level 35", install_arguments(L"C:\\Cache\\p.msi", msiexec_switches(false, 35)), true, 0,
         true, false, L"", L"flags=1 show=1 line=" + quoted + L"/i \"C:\\Cache\\p.msi\" /qb!\n"},
        {"silent install", install_arguments(L"C:\\Cache\\p.msi", msiexec_switches(true, 35)), false, 259,
         true, false, L"", L"flags=1 show=0 line=" + quoted + L"/i \"C:\\Cache\\p.msi\" /quiet\n"},
        {"quiet removal", removal_arguments(L"{OLD}", msiexec_switches(true, 0)), false, 1603, false, false,
         L" The installation failed. Error: -2147023293.",
         L"flags=1 show=0 line=" + quoted + L"/x {OLD} /quiet UPGRADINGPRODUCTCODE={OLD}\n"},
        {"cancelled", install_arguments(L"p.msi", msiexec_switches(false, 6)), true, 1602, false, true, L"",
         L"flags=1 show=1 line=" + quoted + L"/i \"p.msi\"\n"},
        {"reboot code, UI shown", install_arguments(L"p.msi", L""), true, 3010, false, false, L"",
         L"flags=1 show=1 line=" + quoted + L"/i \"p.msi\"\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        msiexec.exit_with(c.exit_code);
        OperationError error{L"earlier", 1};
        bool cancelled = false;
        EXPECT_EQ(run_msiexec(msiexec.path(), c.arguments, c.shown, error, cancelled), c.result);
        EXPECT_EQ(cancelled, c.cancelled);
        if (!c.result) {
            EXPECT_EQ(error.text, c.text);
        }
        EXPECT_EQ(msiexec.take_log(), c.log);
    }
}

// A missing program reports CreateProcess's Win32 error 2 as both text and code, and an empty path
// fails with no text. A line longer than kCommandLineCapacity is refused before anything starts,
// so the log stays empty and the run is no cancellation.
TEST(Msiexec, RunFailuresBeforeTheProgramRuns) {
    TempDir dir(L"qrstandin");
    OperationError error;
    bool cancelled = false;
    EXPECT_FALSE(run_msiexec(dir / L"missing.exe", L"/i \"p.msi\"", false, error, cancelled));
    EXPECT_EQ(error.text, L"CreateProcess failed. Error: 2.");
    EXPECT_EQ(error.code, 2u);

    error = {};
    EXPECT_FALSE(run_msiexec(L"", L"/i \"p.msi\"", false, error, cancelled));
    EXPECT_EQ(error.text, L"");

    StandIn msiexec(L"msiexec.exe");
    const std::wstring long_path(kCommandLineCapacity, L'x');
    EXPECT_FALSE(run_msiexec(msiexec.path(), install_arguments(long_path, L""), false, error, cancelled));
    EXPECT_EQ(error.text, texts::kCommandLineTooLong);
    EXPECT_EQ(msiexec.take_log(), L"");
    EXPECT_FALSE(cancelled);
}

// Both modes must pass the line through unchanged with the window shown. Up to 100 polls, 50 ms
// apart, give the child about five seconds to write.
TEST(ProcessLauncher, StartsWithANormalWindow) {
    StandIn program(L"updater.exe");
    const std::wstring line = L"\"" + program.path() + L"\" /sid=\"\" /installDir=\"C:\\Quill\"";
    for (bool wait_for_idle : {false, true}) {
        ASSERT_TRUE(launch_process(line, wait_for_idle));
        // Without waiting the program may not have written yet.
        std::wstring log;
        for (int i = 0; i < 100 && log.empty(); ++i, Sleep(50)) log = program.take_log();
        EXPECT_EQ(log, L"flags=1 show=1 line=" + line + L"\n");
    }
    EXPECT_FALSE(launch_process(program.path() + L" " + std::wstring(kCommandLineCapacity, L'x'), false));
    EXPECT_FALSE(launch_process(L"\"C:\\no such folder\\x.exe\"", false));
}

}  // namespace
