// The "InstallPrerequisites" task with a real setup.exe (the fake setup
// program, told what to do through QR_FAKE_SETUP), the real downloader pipe
// listener and the prefix's HKCU RunOnce key.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Pipe.h"
#include "PipeListener.h"
#include "RegistryKey.h"
#include "engine_texts.h"
#include "launch_state.h"
#include "module_path.h"
#include "resume_entries.h"
#include "settings.h"
#include "tasks.h"
#include "test_support.h"
#include "text.h"

namespace {

using testing_support::bin_dir;
using testing_support::TempDir;

// The per-user RunOnce key. Both the fake setup's reboot entry and the task's own resume entry are
// looked for here.
const std::wstring kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The result of opening the key is ignored; callers read a returned type of 0 as "no such value".
RegistryKey::Value run_once_value(const std::wstring& name) {
    RegistryKey key(HKEY_CURRENT_USER);
    key.open(kRunOnce, KEY_READ);
    return key.value(name);
}

// The result of deleting is ignored, so cleaning up a value that was never written is harmless.
void delete_run_once_value(const std::wstring& name) {
    RegistryKey key(HKEY_CURRENT_USER);
    if (key.open(kRunOnce, KEY_ALL_ACCESS) == ERROR_SUCCESS) key.delete_value(name);
}

// One call to the notice sink. The byte and step counters the sink receives are dropped, so
// comparisons do not depend on them. The defaulted == lets whole vectors be compared with
// EXPECT_EQ.
struct Notice {
    std::uint32_t kind;
    std::wstring text;
    bool prerequisite;
    bool operator==(const Notice&) const = default;
};

// Found by gtest through argument-dependent lookup to print Notices in failure messages. The kind
// is printed in hex so it matches the literals the tests use.
void PrintTo(const Notice& n, std::ostream* out) {
    *out << std::hex << "0x" << n.kind << std::dec << " '" << testing::PrintToString(n.text) << "' "
         << n.prerequisite;
}

// One cache folder with the prerequisites setup in a subfolder and a run
// context over it. Removes the RunOnce values it may have caused.
class Prerequisites : public ::testing::Test {
protected:
    // Tests that loop call TearDown and SetUp themselves to start each case afresh, so everything
    // here must be safe to repeat. The shared engine flags are cleared because an earlier case may
    // have set them.
    void SetUp() override {
        EngineRunState& state = engine_run_state();
        state.finished = 0;
        state.stopRequest = 0;
        // A new value on every SetUp, for example "{QRPREREQ-1234-3}" on the third. Each run
        // therefore has its own downloader pipe name, and pipe_served checks exactly that name.
        codes_ =
            L"{QRPREREQ-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial_) + L"}";
        settings().componentCodes = codes_;
        launch_state().silentMode = false;
        // A manual-reset event that starts unsignalled. Once set, it stays set, so the completion
        // test can still see it with a zero timeout after the task has returned.
        pipeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        run_.pipeEvent = pipeEvent_;
        run_.folders.cache = cache_root();
        // The setup folder path is relative to the cache folder. CreateDirectoryW makes only one
        // level at a time, hence the three calls below, parent first.
        run_.description.prerequisitesSetupFolder = L"\\1033\\prereq";
        CreateDirectoryW(cache_root().c_str(), nullptr);
        CreateDirectoryW((cache_root() + L"\\1033").c_str(), nullptr);
        CreateDirectoryW(setup_folder().c_str(), nullptr);
        // Each notice is recorded; returning false refuses it. Only the kind in refusedKind_ is
        // refused.
        run_.noticeSink = [this](std::uint32_t kind, const std::wstring& text, std::uint64_t, std::uint64_t,
                                 std::int32_t, std::int32_t, bool prerequisite) {
            notices_.push_back({kind, text, prerequisite});
            return kind != refusedKind_;
        };
    }
    // The fake setup logs every reboot entry it writes as "reboot entry <name>". substr(13) drops
    // "reboot entry " (13 characters) and leaves the value name, which is then deleted.
    void TearDown() override {
        for (const std::string& line : setup_log())
            if (line.rfind("reboot entry vsbootstrapper_", 0) == 0)
                delete_run_once_value(widen(line.substr(13)));
        delete_run_once_value(resume_value_name(ResumeKind::bootstrapper, GetCurrentProcessId()));
        SetEnvironmentVariableW(L"QR_FAKE_SETUP", nullptr);
        CloseHandle(pipeEvent_);
        engine_run_state().stopRequest = 0;
        engine_run_state().finished = 0;
    }

    // Virtual so that the derived fixture can move the cache folder to a name containing a space.
    virtual std::wstring cache_root() const { return temp_.path() + L"cache"; }
    std::wstring setup_folder() const { return cache_root() + L"\\1033\\prereq"; }
    std::wstring setup_path() const { return setup_folder() + L"\\setup.exe"; }
    std::wstring companion_path() const { return setup_folder() + L"\\sc.exe"; }
    std::wstring log_path() const { return temp_.path() + L"setup.log"; }

    // A failed ASSERT here returns only from this helper; the calling test goes on.
    void place_setup() {
        ASSERT_TRUE(CopyFileW((bin_dir() + L"qrfakesetupexe.exe").c_str(), setup_path().c_str(), FALSE));
    }
    // Its content is irrelevant. The task requires the file to exist before it starts setup.exe,
    // and deletes it after the step.
    void place_companion() { ASSERT_TRUE(testing_support::write_file(companion_path(), "companion")); }

    // Runs the task with the setup doing `actions` (see the fake's header).
    TaskResult run_task(const std::wstring& actions) {
        // The script is "log=<path>;" followed by the actions. setup.exe, started by the task,
        // inherits this process's environment, and with it the variable.
        const std::wstring script = L"log=" + log_path() + L";" + actions;
        SetEnvironmentVariableW(L"QR_FAKE_SETUP", script.c_str());
        return task_install_prerequisites(run_);
    }

    // The tests rely on a log that was never written giving no lines: see the checks that
    // setup.exe never started.
    std::vector<std::string> setup_log() const {
        std::vector<std::string> lines;
        std::istringstream in(testing_support::read_file(log_path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Widens byte by byte, which is enough only for the ASCII value names the fake setup logs.
    static std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    bool finished() const { return engine_run_state().finished.load() != 0; }
    bool stop_requested() const { return engine_run_state().stopRequest.load() != 0; }
    // Whether anybody still serves the downloader pipe. The listener is gone
    // when the step ends; a connection thread that has just answered the
    // setup may still be closing its instance for a moment on a busy
    // machine, so this gives it up to two seconds.
    bool pipe_served() const {
        // 40 attempts 50 ms apart give up to two seconds. Only ERROR_FILE_NOT_FOUND, meaning no
        // instance exists, counts as "not served". An instance that is present or busy causes a
        // retry.
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (!WaitNamedPipeW(IPC::DownloaderPipeName(codes_).c_str(), 0) &&
                GetLastError() == ERROR_FILE_NOT_FOUND)
                return false;
            Sleep(50);
        }
        return true;
    }

    TempDir temp_{L"qrprereq"};
    RunContext run_;
    HANDLE pipeEvent_ = nullptr;
    std::wstring codes_;
    std::vector<Notice> notices_;
    // No kind the tests send, so by default nothing is refused.
    std::uint32_t refusedKind_ = ~0u;
    // Shared by all fixture instances, so component codes stay unique across the whole process.
    static inline int serial_ = 0;
};

// The fake setup sends completion with this run's codes over the pipe and exits with 0. The step
// then hands over to the package download.
TEST_F(Prerequisites, CompletionOverThePipeContinuesWithThePackageFiles) {
    place_setup();
    place_companion();
    const TaskResult result = run_task(L"complete=" + codes_);

    EXPECT_FALSE(finished()) << testing::PrintToString(run_.errorText);
    ASSERT_TRUE(result.next_task().has_value());
    EXPECT_EQ(*result.next_task(), kTaskDownloadFile);
    EXPECT_EQ(run_.errorText, L"");
    EXPECT_EQ(run_.completedSteps.load(), 1);
    EXPECT_EQ(run_.downloadTask.load(), kTaskInstallPrerequisites);
    // The start notice names the setup path; the end notice has no text. Both are flagged as
    // prerequisite.
    EXPECT_EQ(notices_, (std::vector<Notice>{{0x1003, setup_path(), true}, {0x2003, L"", true}}));

    const std::vector<std::string> log = setup_log();
    // One line when started, one for the pipe reply, one at exit.
    ASSERT_EQ(log.size(), 3u);
    // Minimised (SW_MINIMIZE with STARTF_USESHOWWINDOW), no arguments.
    EXPECT_NE(log[0].find(" show=6 flags=1 cmd=\""), std::string::npos) << log[0];
    EXPECT_EQ(log[1], "completed reply=true");
    // Checked between the reply and the exit: the pipe's completion sets the run's event.
    EXPECT_EQ(WaitForSingleObject(pipeEvent_, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(log[2], "exit 0");

    EXPECT_FALSE(testing_support::file_exists(companion_path())) << "the companion file is deleted";
    EXPECT_TRUE(testing_support::file_exists(setup_path()));
    EXPECT_FALSE(pipe_served()) << "the listener stops with the step";
    EXPECT_FALSE(IPC::Pipe::ServerWaiting());
}

// What the exit code, the completion signal and the setup's reboot entry
// make of the step.
TEST_F(Prerequisites, ExitCodeSignalAndRebootEntryDecide) {
    // One case: the setup's scripted actions and the outcome they must lead to.
    struct Case {
        const char* what;
        std::wstring actions;  // CODES stands for this run's component codes
        bool succeeds;
        bool cancelled;
        bool resumes;  // our resume entry written, stop requested
    };
    const Case cases[] = {
        {"0 without a signal or entry", L"exit=0", true, false, false},
        {"0 with a wrong token", L"token=other;complete=CODES", true, false, false},
        {"0 with an entry", L"reboot", false, false, true},
        {"0 with a signal and an entry: the signal wins", L"complete=CODES;reboot", true, false, false},
        {"3010 with an entry: no reboot handling", L"reboot;exit=3010", false, false, false},
        {"1", L"exit=1", false, false, false},
        {"1602 cancels", L"exit=1602", false, true, false},
    };
    // gtest's own SetUp ran once; each case calls TearDown and SetUp again. run_ fields that SetUp
    // does not reset are cleared by hand.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        DeleteFileW(log_path().c_str());
        notices_.clear();
        run_.cancelled = 0;
        run_.resumeEntry = false;
        run_.errorCode = 0;
        SetUp();
        place_setup();
        place_companion();
        std::wstring actions = c.actions;
        // Only the first "CODES" is replaced; 5 is its length.
        if (const std::size_t at = actions.find(L"CODES"); at != std::wstring::npos)
            actions.replace(at, 5, codes_);
        run_task(actions);
        std::string seen;
        for (const std::string& line : setup_log()) seen += line + "|";
        SCOPED_TRACE(seen);
        // Only when completion is scripted must the log show that the task answered.
        if (actions.find(L"complete=") != std::wstring::npos) {
            EXPECT_NE(seen.find("completed reply="), std::string::npos) << "the setup was heard";
        }
        // finished is set exactly when the step does not succeed, which includes cancelling and
        // resuming after a reboot.
        EXPECT_EQ(finished(), !c.succeeds);
        EXPECT_EQ(run_.errorText, L"") << "setup.exe reports its own failures";
        EXPECT_EQ(run_.errorCode.load(), 0);
        EXPECT_EQ(run_.cancelled.load() != 0, c.cancelled);
        EXPECT_EQ(stop_requested(), c.resumes);
        EXPECT_EQ(run_.resumeEntry, c.resumes);
        // Our own resume entry, named by kind and process id, must exist only in the resuming
        // case.
        const RegistryKey::Value ours =
            run_once_value(resume_value_name(ResumeKind::bootstrapper, GetCurrentProcessId()));
        EXPECT_EQ(ours.type != 0, c.resumes);
        EXPECT_FALSE(testing_support::file_exists(companion_path()));
        EXPECT_FALSE(pipe_served());
        ASSERT_FALSE(notices_.empty());
        EXPECT_EQ(notices_.back(), (Notice{0x2003, L"", true}));
        // The setup's own entry is taken over only when it leads to ours.
        for (const std::string& line : setup_log()) {
            if (line.rfind("reboot entry vsbootstrapper_", 0) != 0) continue;
            const RegistryKey::Value theirs = run_once_value(widen(line.substr(13)));
            // The setup's entry is removed exactly when ours replaced it.
            EXPECT_EQ(theirs.type == 0, c.resumes) << line;
        }
    }
}

// The resume entry starts this program again on the kept cache folder, with
// the silent switch only when this run was silent.
TEST_F(Prerequisites, RebootEntryBecomesOurResumeEntry) {
    // Each pass resets the fixture, then sets the silent flag after SetUp, which clears it.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "not silent");
        TearDown();
        DeleteFileW(log_path().c_str());
        SetUp();
        launch_state().silentMode = silent;
        place_setup();
        place_companion();
        run_task(L"reboot");
        // For example, a silent run gives "<module>" /silentmode="true" /afterreboot="<cache
        // root>".
        const std::wstring expected = L"\"" + module_path() + L"\"" +
                                      (silent ? L" /silentmode=\"true\"" : L"") + L" /afterreboot=\"" +
                                      cache_root() + L"\"";
        EXPECT_EQ(run_once_value(resume_value_name(ResumeKind::bootstrapper, GetCurrentProcessId())),
                  RegistryKey::Value(expected));
        EXPECT_TRUE(stop_requested());
    }
}

// Each case lacks exactly one of the two files, and the error names that file.
TEST_F(Prerequisites, MissingFilesFailBeforeTheSetupStarts) {
    struct Case {
        const char* what;
        bool setup;
        bool companion;
        std::wstring missing;
    };
    const Case cases[] = {
        {"no sc.exe", true, false, companion_path()},
        {"no setup.exe", false, true, setup_path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are deleted first, because the fixture is not reset between these cases.
        DeleteFileW(setup_path().c_str());
        DeleteFileW(companion_path().c_str());
        if (c.setup) place_setup();
        if (c.companion) place_companion();
        // The first case sets finished, so it is cleared before the second.
        engine_run_state().finished = 0;
        notices_.clear();
        run_task(L"exit=0");
        EXPECT_TRUE(finished());
        EXPECT_EQ(run_.errorText, format(texts::kPrerequisiteFileMissing, c.missing.c_str()));
        EXPECT_NE(run_.errorCode.load(), 0);
        EXPECT_TRUE(setup_log().empty()) << "setup.exe never starts";
        EXPECT_FALSE(testing_support::file_exists(companion_path()));
        // Only the end notice appears: the missing file is found before the start notice is sent.
        EXPECT_EQ(notices_, (std::vector<Notice>{{0x2003, L"", true}}));
    }
}

// An updater that refuses the notice stops the step before setup.exe runs.
TEST_F(Prerequisites, RefusedNoticeStopsBeforeTheSetup) {
    place_setup();
    place_companion();
    // 0x1003 is the notice that names setup.exe before it starts. Refusing it ends the step with
    // no error text, and the companion file is still removed.
    refusedKind_ = 0x1003;
    run_task(L"exit=0");
    EXPECT_TRUE(finished());
    EXPECT_EQ(run_.errorText, L"");
    EXPECT_TRUE(setup_log().empty());
    EXPECT_FALSE(testing_support::file_exists(companion_path()));
    EXPECT_FALSE(pipe_served());
}

// A cache folder whose name has a space, with a program planted where the
// first word of an unquoted path would lead: setup.exe itself runs.
class PrerequisitesInFolderWithSpace : public Prerequisites {
protected:
    // A space in the cache folder name. The planted Sample.exe is where CreateProcess would look
    // first on an unquoted command line.
    std::wstring cache_root() const override { return temp_.path() + L"Sample Product_1"; }
};

TEST_F(PrerequisitesInFolderWithSpace, SetupRunsAndNotTheFirstWordOfItsPath) {
    // Placed directly in the temp folder, beside "Sample Product_1".
    ASSERT_TRUE(CopyFileW((bin_dir() + L"qrfakesetupexe.exe").c_str(), (temp_.path() + L"Sample.exe").c_str(),
                          FALSE));
    place_setup();
    place_companion();
    run_task(L"complete=" + codes_);
    EXPECT_FALSE(finished()) << testing::PrintToString(run_.errorText);
    const std::vector<std::string> log = setup_log();
    ASSERT_EQ(log.size(), 3u);
    const std::wstring wide = setup_path();
    const std::string path(wide.begin(), wide.end());
    // The logged command line must hold the quoted full path. The path is narrowed byte by byte,
    // which matches only for ASCII paths.
    EXPECT_NE(log[0].find("cmd=\"" + path + "\""), std::string::npos) << log[0];
}

}  // namespace
