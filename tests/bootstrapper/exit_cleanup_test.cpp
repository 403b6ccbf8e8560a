// The exit clean-up over real folders with a recording updater, service
// manager and launcher: which folders stay for a later run or the installed
// product, and what an updater-mode run says and does at its end.
#include "exit_cleanup.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <deque>
#include <string>
#include <vector>

#include "test_support.h"
#include "text.h"
#include "wexception.h"

namespace {

using testing_support::TempDir;

// Maps each wide character to one byte, turning anything at or above 128 into '?', so log lines
// compare as plain strings; for example L"é1" becomes "?1".
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Stands in for every outside effect of the clean-up, appending one text line per call to log in
// call order. The values it returns come from the result fields and the running queue, so a test
// picks each outcome up front and then checks the exact sequence of calls.
class RecordingCalls : public ExitCleanupCalls {
public:
    std::vector<std::string> log;
    // Returned by stop_and_delete_service, create_service and start_service. They start at zero,
    // and the tables treat zero as success: the replaced-service case expects no report.
    DWORD stopResult = 0, createResult = 0, startResult = 0;
    std::deque<bool> running;  // answers of the process check, then false

    void remove_resume_entries(const std::wstring& cache) override {
        log.push_back("remove resume entries " + narrow(cache));
    }
    void report_error(const std::wstring& message, DWORD code) override {
        log.push_back("report '" + narrow(message) + "' " + std::to_string(code));
    }
    void disconnect() override { log.push_back("disconnect"); }
    bool launch(const std::wstring& commandLine) override {
        log.push_back("launch " + narrow(commandLine));
        return true;
    }
    DWORD stop_and_delete_service(const std::wstring& name) override {
        log.push_back("stop and delete " + narrow(name));
        return stopResult;
    }
    DWORD create_service(const std::wstring& name, const std::wstring& display,
                         const std::wstring& description, const std::wstring& commandLine) override {
        log.push_back("create " + narrow(name) + " | " + narrow(display) + " | " + narrow(description) +
                      " | " + narrow(commandLine));
        return createResult;
    }
    DWORD start_service(const std::wstring& name) override {
        log.push_back("start " + narrow(name));
        return startResult;
    }
    // Consumes one queued answer per check. Once the queue is empty it answers false, so {true,
    // true} gives two "still running" answers and then an ended process on the third check.
    bool is_process_running(const std::wstring& name, DWORD id) override {
        log.push_back("running? " + narrow(name) + " " + std::to_string(id));
        if (running.empty()) return false;
        const bool answer = running.front();
        running.pop_front();
        return answer;
    }
    // Records the wait instead of pausing, so the log shows each 1000 ms step and the test takes
    // no real time.
    void sleep(DWORD ms) override { log.push_back("sleep " + std::to_string(ms)); }
};

// A base folder with the run's folders as the initialisation leaves them.
class ExitCleanup : public ::testing::Test {
protected:
    // Lays out application\id\version as the updater folder, so removing it can leave the id and
    // application folders empty. The cache and updater folders each get one file, so they exist on
    // disk. SetUp also re-assigns the inputs it names, which lets the table test call it again per
    // case.
    void SetUp() override {
        const std::wstring base = temp_.path() + L"base";
        in_.initialised = true;
        in_.folders.base = base;
        in_.folders.cache = base + L"\\Sample Product_2024123";
        in_.folders.application = base + L"\\sample product";
        in_.id = L"0123";
        in_.folders.updater = in_.folders.application + L"\\0123\\1.0";
        in_.names.serviceName = L"Sample Product_0123";
        in_.names.serviceDisplayName = L"Sample";
        in_.names.serviceDescription = L"Sample Service Installer";
        in_.names.serviceExecutablePath = in_.folders.updater + L"\\Sample Product.service.exe";
        in_.installFolder = L"C:\\Program Files\\Sample\\";
        make(in_.folders.cache + L"\\version_info.xml");
        make(in_.folders.updater + L"\\updater.config");
    }
    static void make(const std::wstring& file) {
        SHCreateDirectoryExW(nullptr, file.substr(0, file.find_last_of(L'\\')).c_str(), nullptr);
        testing_support::write_file(file, "x");
    }
    static bool exists(const std::wstring& path) { return testing_support::file_exists(path); }

    TempDir temp_{L"qrexit"};
    ExitCleanupInputs in_;
    RecordingCalls calls_;
};

TEST_F(ExitCleanup, FoldersKeptForALaterRunOrTheInstalledProduct) {
    struct Case {
        const char* what;
        bool initialised, resumeEntry, elevationRequired, installCompleted, inUse;
        bool cacheStays, updaterStays;
    };
    // Columns after the name are the run's flags, then whether the cache and updater folders
    // remain. A failed run loses both. A completed installation keeps only the updater folder. A
    // resume entry or an elevated restart keeps both. A service in use keeps only the updater
    // folder. A run that never initialised touches neither.
    const Case cases[] = {
        {"failed run", true, false, false, false, false, false, false},
        {"completed installation", true, false, false, true, false, false, true},
        {"resume entry written", true, true, false, false, false, true, true},
        {"elevated restart", true, false, true, false, false, true, true},
        {"service runs from the updater folder", true, false, false, false, true, false, true},
        {"never initialised", false, false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Re-creates the folders the previous case removed and restores the inputs; the flags
        // below are all set again, so no case inherits another's.
        SetUp();
        in_.initialised = c.initialised;
        in_.resumeEntry = c.resumeEntry;
        in_.elevationRequired = c.elevationRequired;
        in_.installCompleted = c.installCompleted;
        in_.updaterFolderInUse = c.inUse;
        calls_.log.clear();
        run_exit_cleanup(in_, calls_);
        EXPECT_EQ(exists(in_.folders.cache), c.cacheStays);
        EXPECT_EQ(exists(in_.folders.updater), c.updaterStays);
        // The emptied id and application folders go with the updater folder.
        EXPECT_EQ(exists(in_.folders.application), c.updaterStays);
        // The base folder holds the run's folders but is never itself removed in any case.
        EXPECT_TRUE(exists(in_.folders.base));
        // No case sets updaterConnected, so the empty log shows that these removals need no call
        // through ExitCleanupCalls.
        EXPECT_TRUE(calls_.log.empty()) << "outside updater mode nobody is told anything";
    }
}

// Only the 1.0 folder of this id is removed. The sibling version 0.9 and another id's folder keep
// files under application, so neither the id folder nor the application folder is emptied and both
// stay.
TEST_F(ExitCleanup, OtherVersionsKeepTheApplicationFolder) {
    make(in_.folders.application + L"\\0123\\0.9\\updater.config");
    make(in_.folders.application + L"\\other-id\\1.0\\updater.config");
    run_exit_cleanup(in_, calls_);
    EXPECT_FALSE(exists(in_.folders.updater));
    EXPECT_TRUE(exists(in_.folders.application + L"\\0123\\0.9\\updater.config"));
    EXPECT_TRUE(exists(in_.folders.application + L"\\other-id\\1.0\\updater.config"));
}

// With a cancelled run that is connected to the updater, the expected order is: resume entries
// removed, then a report with empty text and code 1602, then the disconnect last.
TEST_F(ExitCleanup, CancelledRunReportsBeforeTheGoodbye) {
    in_.cancelled = true;
    in_.updaterConnected = true;
    run_exit_cleanup(in_, calls_);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"remove resume entries " + narrow(in_.folders.cache),
                                                    "report '' 1602", "disconnect"}));
    // Outside updater mode the entries still go, with no report.
    calls_.log.clear();
    // Without the updater connection the same cancelled run only removes the resume entries;
    // nothing is reported or disconnected.
    in_.updaterConnected = false;
    run_exit_cleanup(in_, calls_);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"remove resume entries " + narrow(in_.folders.cache)}));
}

// Outside updater mode the clean-up never starts the updater nor touches
// the service, whatever the run's flags say.
TEST_F(ExitCleanup, OutsideUpdaterModeNoUpdaterAndNoService) {
    // Every flag that makes an updater-mode run touch the service or start the updater is set
    // here, so the empty log shows that a false updaterConnected alone holds them all back.
    in_.installCompleted = true;
    in_.enableAutomaticUpdates = true;
    in_.administratorMode = true;
    in_.updaterAutoStart = true;
    in_.updaterService = true;
    in_.updaterCommandLine = L"\"C:\\u.exe\" /sid=\"\" /installDir=\"C:\\App\"";
    in_.updaterPath = in_.folders.application + L"\\0123\\0.9\\Sample Product.updater.exe";
    run_exit_cleanup(in_, calls_);
    EXPECT_TRUE(calls_.log.empty()) << testing::PrintToString(calls_.log);
}

// The expected report text for ERROR_SERVICE_DOES_NOT_EXIST is taken from system_error_text and
// narrowed like the log, not written out, so the expectation matches whatever text that function
// yields on the machine.
const std::string kSystemText1060 = [] {
    std::wstring text = system_error_text(ERROR_SERVICE_DOES_NOT_EXIST);
    return narrow(text);
}();

TEST_F(ExitCleanup, UpdaterModeDeploysTheService) {
    // The service command line is the quoted executable path followed by the install folder quoted
    // without its trailing backslash: "C:\Program Files\Sample\" appears as "C:\Program
    // Files\Sample" in quotes.
    const std::string create = "create Sample Product_0123 | Sample | Sample Service Installer | \"" +
                               narrow(in_.names.serviceExecutablePath) + "\" \"C:\\Program Files\\Sample\"";
    struct Case {
        const char* what;
        bool installCompleted, automatic, updaterService, admin;
        DWORD stop, created, started;
        std::vector<std::string> expected;  // before the goodbye and the updater start
    };
    // Reading the cases: the old service is stopped and deleted only when updaterService is set.
    // Creation and start need administrator mode and automatic updates. A stop failure is reported
    // only when creation follows, and creation still goes on after it. A failed creation skips the
    // start. Nothing happens when the installation is not complete.
    const Case cases[] = {
        {"no service yet: 1060 reported, service still created",
         true,
         true,
         true,
         true,
         ERROR_SERVICE_DOES_NOT_EXIST,
         0,
         0,
         {"stop and delete Sample Product_0123", "report '" + kSystemText1060 + "' 1060", create,
          "start Sample Product_0123"}},
        {"replaced service",
         true,
         true,
         true,
         true,
         0,
         0,
         0,
         {"stop and delete Sample Product_0123", create, "start Sample Product_0123"}},
        {"not started by the service: nothing to stop",
         true,
         true,
         false,
         true,
         0,
         0,
         0,
         {create, "start Sample Product_0123"}},
        {"creation fails: no start",
         true,
         true,
         false,
         true,
         0,
         ERROR_SERVICE_EXISTS,
         0,
         {create, "report '" + narrow(system_error_text(ERROR_SERVICE_EXISTS)) + "' 1073"}},
        {"start fails",
         true,
         true,
         false,
         true,
         0,
         0,
         ERROR_SERVICE_ALREADY_RUNNING,
         {create, "start Sample Product_0123",
          "report '" + narrow(system_error_text(ERROR_SERVICE_ALREADY_RUNNING)) + "' 1056"}},
        {"per user: only the old service goes",
         true,
         true,
         true,
         false,
         0,
         0,
         0,
         {"stop and delete Sample Product_0123"}},
        {"automatic updates off: the service goes, its result unreported",
         true,
         false,
         true,
         true,
         ERROR_SERVICE_DOES_NOT_EXIST,
         0,
         0,
         {"stop and delete Sample Product_0123"}},
        {"installation not completed: nothing", false, true, true, true, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_.updaterConnected = true;
        in_.installCompleted = c.installCompleted;
        in_.enableAutomaticUpdates = c.automatic;
        in_.updaterService = c.updaterService;
        in_.administratorMode = c.admin;
        in_.updaterAutoStart = true;
        in_.updaterCommandLine = L"\"C:\\u.exe\" /sid=\"\" /installDir=\"C:\\App\"";
        // Replaces the whole recorder so neither the log nor any result from the previous case
        // carries over.
        calls_ = RecordingCalls{};
        calls_.stopResult = c.stop;
        calls_.createResult = c.created;
        calls_.startResult = c.started;
        run_exit_cleanup(in_, calls_);
        // The service first, so that its failures still reach the updater.
        std::vector<std::string> expected = c.expected;
        // Every case ends the same way because auto-start is on and a command line is set:
        // disconnect, then the launch, after all service calls and reports.
        expected.push_back("disconnect");
        expected.push_back("launch \"C:\\u.exe\" /sid=\"\" /installDir=\"C:\\App\"");
        EXPECT_EQ(calls_.log, expected);
    }
}

// Loops over all four combinations of auto-start and an empty or non-empty command line.
TEST_F(ExitCleanup, UpdaterStartedOnlyWithAutoStartAndACommandLine) {
    in_.updaterConnected = true;
    for (const bool autoStart : {true, false}) {
        for (const bool line : {true, false}) {
            calls_.log.clear();
            in_.updaterAutoStart = autoStart;
            in_.updaterCommandLine = line ? L"\"C:\\u.exe\"" : L"";
            run_exit_cleanup(in_, calls_);
            // The launch is expected right after the disconnect at index 0, and only when both
            // auto-start and a non-empty command line hold.
            const bool launched = calls_.log.size() == 2 && calls_.log[1] == "launch \"C:\\u.exe\"";
            EXPECT_EQ(launched, autoStart && line) << autoStart << line;
        }
    }
}

// The old updater's folder goes once that updater has ended, with its
// emptied parents; a folder outside this product's application folder is
// neither waited for nor touched.
TEST_F(ExitCleanup, OldUpdaterFolderRemovedAfterItEnded) {
    in_.updaterConnected = true;
    in_.installCompleted = true;
    const std::wstring oldFolder = in_.folders.application + L"\\0123\\0.9";
    make(oldFolder + L"\\Sample Product.updater.exe");
    in_.updaterPath = oldFolder + L"\\Sample Product.updater.exe";
    in_.updaterProcessId = 4242;
    // The ".." resolves to application\0123, which lies inside the application folder, so the
    // clean-up waits for the old updater and then removes its folder.
    in_.updaterParentFolder = in_.folders.application + L"\\0123\\0.9\\..";
    in_.applicationId = L"0123";
    // Two "still running" answers and then the empty queue's false: three sleeps of 1000 ms, each
    // followed by one check of the updater's image name and id.
    calls_.running = {true, true};
    run_exit_cleanup(in_, calls_);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"disconnect", "sleep 1000",
                                                    "running? Sample Product.updater.exe 4242", "sleep 1000",
                                                    "running? Sample Product.updater.exe 4242", "sleep 1000",
                                                    "running? Sample Product.updater.exe 4242"}));
    EXPECT_FALSE(exists(oldFolder));
    // The installation completed, so the new version's updater folder is kept while the old 0.9
    // folder goes.
    EXPECT_TRUE(exists(in_.folders.updater)) << "the new version's folder stays";

    const std::wstring elsewhere = temp_.path() + L"elsewhere";
    make(elsewhere + L"\\updater.exe");
    in_.updaterPath = elsewhere + L"\\updater.exe";
    // The temp root is not below the application folder. After the disconnect nothing is waited
    // for, and neither the file nor the temp root is removed.
    in_.updaterParentFolder = temp_.path();
    calls_.log.clear();
    run_exit_cleanup(in_, calls_);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"disconnect"}));
    EXPECT_TRUE(exists(elsewhere + L"\\updater.exe"));
    EXPECT_TRUE(exists(temp_.path()));
}

// Cases cover the rules: case is ignored; a trailing backslash on the folder is allowed; the
// folder itself is not below itself; "apple" is not below "app"; dots are resolved before
// comparing; and an empty path or folder never counts as below.
TEST(PathIsBelow, OnlyStrictlyInsideAfterResolvingDots) {
    const struct {
        const wchar_t* path;
        const wchar_t* folder;
        bool below;
    } cases[] = {
        {L"C:\\Data\\app\\id\\1.0", L"C:\\Data\\app", true},
        {L"c:\\data\\APP\\x", L"C:\\Data\\app\\", true},
        {L"C:\\Data\\app", L"C:\\Data\\app", false},
        {L"C:\\Data\\apple\\x", L"C:\\Data\\app", false},
        {L"C:\\Data\\app\\..\\other", L"C:\\Data\\app", false},
        {L"C:\\Data\\app\\id\\..\\..\\..", L"C:\\Data\\app", false},
        {L"", L"C:\\Data\\app", false},
        {L"C:\\Data\\app\\x", L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_is_below(c.path, c.folder), c.below) << narrow(c.path);
}

}  // namespace
