// Host applications against the real system: stand-in programs named
// excel.exe, winword.exe and iexplore.exe started and closed by the test,
// the type-library folders seeded in HKCR\TypeLib, and WMI as the system
// has it (Wine's Win32_Process has no ExecutablePath).
#include <gtest/gtest.h>
#include <shlobj.h>

#include <functional>
#include <map>
#include <memory>

#include "fake_host_app.h"
#include "host_app_paths.h"
#include "host_app_table.h"
#include "running_apps.h"
#include "test_support.h"

namespace {

using fake_host_apps::FakeHostApp;
using fake_host_apps::host_apps_dir;
using fake_host_apps::SeededTypeLibrary;

// Real processes; paths and the clock scripted. Each wait is one poll of
// the loop; the script may close programs there.
class PolledSystem : public HostAppSystem {
public:
    // Only process checks reach the real system, through real_ built with the same session flag
    // and enumeration method; paths and waits stay scripted.
    explicit PolledSystem(bool same_session, ProcessEnumeration method = ProcessEnumeration::snapshot)
        : real_(same_session, method) {}

    // Keys count waits from 1: the action for key 2 runs during the second call to wait, after
    // waits has already been raised to 2.
    std::map<int, std::function<void()>> at_wait;
    std::function<std::wstring(const std::wstring&, const std::wstring&, const std::wstring&)> paths =
        [](const std::wstring& executable, const std::wstring&, const std::wstring&) {
            return L"C:\\Apps\\" + executable;
        };
    std::function<void()> give_up;  // ends a loop that would never end
    // Counts every call to wait; tests compare it with the number of polls the loop should have
    // made.
    int waits = 0;

    bool is_running(const std::wstring& executable) override { return real_.is_running(executable); }
    std::wstring executable_path(const std::wstring& executable, const std::wstring& type_library,
                                 const std::wstring& fallback) override {
        return paths(executable, type_library, fallback);
    }
    // Each poll must ask for exactly 1000 ms; the counter is raised before the lookup so that the
    // keys of at_wait start at 1.
    void wait(DWORD milliseconds) override {
        EXPECT_EQ(milliseconds, 1000u);
        ++waits;
        if (auto step = at_wait.find(waits); step != at_wait.end()) step->second();
        if (waits == 30) {
            ADD_FAILURE() << "the loop does not end";
            if (give_up) give_up();
        }
    }

private:
    SystemHostApps real_;
};

// Records every prompt it is shown and gives the same scripted answer each time, IDNO unless a
// test sets another.
struct AskLog {
    std::vector<RunningAppsPrompt> prompts;
    int answer = IDNO;
    // The lambda captures this, so the AskLog must outlive the callback; each test declares the
    // log before the call that uses it.
    RunningAppsAsk ask() {
        return [this](const RunningAppsPrompt& prompt) {
            prompts.push_back(prompt);
            return answer;
        };
    }
};

// Shared starting point: Excel and Word as host applications, YesNoCancel buttons, and an
// administrator-mode elevated run; cases change single fields from here.
RunningAppsOptions base_options() {
    RunningAppsOptions options;
    options.hostApplications = L"Excel;Word";
    options.runningAppsButtons = L"YesNoCancel";
    options.productName = L"Quillrun Test";
    options.administratorMode = true;
    options.elevated = true;
    return options;
}

TEST(RunningAppsCheck, LoopAsksOnceAndWaitsUntilTheProgramsAreClosed) {
    // Both expected texts come from running_apps_message, with false and with true as its second
    // argument, so cases check which form they get rather than the wording.
    const std::wstring excel_question = running_apps_message({L"Microsoft Excel"}, false);
    const std::wstring excel_upgrade = running_apps_message({L"Microsoft Excel"}, true);
    const struct {
        const char* name;
        std::function<void(RunningAppsOptions&)> setup;
        int answer;
        int close_at;  // the poll at which Excel is closed; 0: never
        bool result;
        int waits;
        bool relaunch;
        std::vector<UINT> styles;  // one per question asked
        std::wstring text;         // of the question, when asked
    } cases[] = {
        {"silent run waits without asking",
         [](RunningAppsOptions& o) { o.silent = true; },
         IDYES,
         3,
         true,
         3,
         false,
         {},
         L""},
        {"No waits without a second question",
         [](RunningAppsOptions&) {},
         IDNO,
         4,
         true,
         4,
         false,
         {0x20010133},
         excel_question},
        {"Yes asks for the relaunch",
         [](RunningAppsOptions&) {},
         IDYES,
         2,
         true,
         2,
         true,
         {0x20010133},
         excel_question},
        {"Cancel ends the check",
         [](RunningAppsOptions&) {},
         IDCANCEL,
         0,
         false,
         1,
         false,
         {0x20010133},
         excel_question},
        {"elevated per-user run: OK and Cancel, no check box",
         [](RunningAppsOptions& o) { o.administratorMode = false; },
         IDOK,
         3,
         true,
         3,
         false,
         {0x20010031},
         excel_upgrade},
        {"elevated per-user run: Cancel",
         [](RunningAppsOptions& o) { o.administratorMode = false; },
         IDCANCEL,
         0,
         false,
         1,
         false,
         {0x20010031},
         excel_upgrade},
        {"per-user run started by the service keeps the offer",
         [](RunningAppsOptions& o) {
             // Not an administrator-mode run, but started by the updater service: the expected
             // style, text and relaunch match the plain Yes case, not the OK and Cancel cases.
             o.administratorMode = false;
             o.updaterService = true;
         },
         IDYES,
         2,
         true,
         2,
         true,
         {0x20010133},
         excel_question},
        {"Ok with the box ticked",
         [](RunningAppsOptions& o) { o.runningAppsButtons = L"ok"; },
         IDOK | 0x01000000,
         2,
         true,
         2,
         true,
         {0x21010030},
         excel_upgrade},
        {"OkCancel with the box left clear",
         [](RunningAppsOptions& o) { o.runningAppsButtons = L"OkCancel"; },
         IDOK,
         3,
         true,
         3,
         false,
         {0x21010031},
         excel_upgrade},
        {"closed before the first poll", [](RunningAppsOptions&) {}, IDCANCEL, 1, true, 1, false, {}, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHostApp excel(L"excel.exe");
        // GetLastError is streamed so a failed start shows the system error.
        ASSERT_TRUE(excel.started()) << GetLastError();
        PolledSystem system(true);
        // With close_at 0 no scripted step closes Excel; those cases are expected to stop after a
        // single wait.
        if (c.close_at) system.at_wait[c.close_at] = [&] { excel.close(); };
        system.give_up = [&] { excel.close(); };
        RunningAppsOptions options = base_options();
        c.setup(options);
        AskLog log;
        log.answer = c.answer;
        RelaunchMap relaunch;
        bool relaunch_asked = false;
        // The fourth argument true says host applications are installed.
        EXPECT_EQ(check_running_applications(system, log.ask(), options, true, relaunch, relaunch_asked),
                  c.result);
        EXPECT_EQ(system.waits, c.waits);
        EXPECT_EQ(relaunch_asked, c.relaunch);
        // ASSERT rather than EXPECT, so the loop below never indexes past the recorded prompts.
        ASSERT_EQ(log.prompts.size(), c.styles.size());
        for (size_t i = 0; i < c.styles.size(); ++i) {
            EXPECT_EQ(log.prompts[i].style, c.styles[i]) << std::hex << log.prompts[i].style;
            EXPECT_EQ(log.prompts[i].text, c.text);
            EXPECT_EQ(log.prompts[i].caption, L"Quillrun Test");
            // A check box text must be present exactly when the expected style has the 0x01000000
            // bit set, as in the two Ok cases.
            EXPECT_EQ(log.prompts[i].checkBoxText.empty(), (c.styles[i] & 0x01000000) == 0);
        }
        // Word never ran: only Excel is remembered, with its path.
        if (c.close_at != 1) {
            // The whole map is compared, so a Word entry would fail the case; skipped when Excel
            // closes at the first poll.
            EXPECT_EQ(relaunch, (RelaunchMap{{L"Microsoft Excel", L"C:\\Apps\\excel.exe"}}));
        }
    }
}

// In each case the call returns true without a single poll, question or relaunch entry; the last
// part shows the warning switch forcing a question when nothing is installed.
TEST(RunningAppsCheck, NothingIsCheckedWhenTheWarningDoesNotApply) {
    // One Excel runs through all cases, so no case passes merely because nothing is running.
    FakeHostApp excel(L"excel.exe");
    ASSERT_TRUE(excel.started());
    const struct {
        const char* name;
        std::function<void(RunningAppsOptions&)> setup;
        bool any_installed;
    } cases[] = {
        {"no host applications", [](RunningAppsOptions& o) { o.hostApplications.clear(); }, true},
        {"the description turns the warning off", [](RunningAppsOptions& o) { o.showWarning = false; }, true},
        {"nothing installed and no switch", [](RunningAppsOptions&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolledSystem system(true);
        RunningAppsOptions options = base_options();
        c.setup(options);
        AskLog log;
        RelaunchMap relaunch;
        bool relaunch_asked = false;
        EXPECT_TRUE(check_running_applications(system, log.ask(), options, c.any_installed, relaunch,
                                               relaunch_asked));
        // Zero waits shows the polling loop was never entered.
        EXPECT_EQ(system.waits, 0);
        EXPECT_TRUE(log.prompts.empty());
        EXPECT_TRUE(relaunch.empty());
    }

    // The switch asks even when nothing is installed.
    PolledSystem system(true);
    RunningAppsOptions options = base_options();
    // With the switch set and Cancel answered, one prompt is shown and the check returns false
    // even though any_installed is false.
    options.warningSwitch = true;
    AskLog log;
    log.answer = IDCANCEL;
    RelaunchMap relaunch;
    bool relaunch_asked = false;
    EXPECT_FALSE(check_running_applications(system, log.ask(), options, false, relaunch, relaunch_asked));
    EXPECT_EQ(log.prompts.size(), 1u);
}

TEST(RunningAppsCheck, SeveralProgramsAndMoreThanThirteenNames) {
    FakeHostApp excel(L"excel.exe");
    FakeHostApp word(L"winword.exe");
    ASSERT_TRUE(excel.started() && word.started());
    // Both process enumerations see the stand-ins.
    for (auto method : {ProcessEnumeration::snapshot, ProcessEnumeration::process_list}) {
        // The other session flag, tried with each process enumeration method in turn.
        PolledSystem system(false, method);
        system.at_wait[1] = [&] {};
        system.give_up = [&] {
            excel.close();
            word.close();
        };
        // Word followed by 14 copies of Excel gives 15 names; every listed name that runs appears
        // in the result, duplicates included.
        std::wstring setting = L"Word";
        for (int i = 0; i < 14; ++i) setting += L";Excel";
        RelaunchMap relaunch;
        const auto running = find_running_applications(system, setting, &relaunch);
        ASSERT_EQ(running.size(), 15u);
        EXPECT_EQ(running[0], L"Microsoft Word");
        // The relaunch map keeps one entry per distinct name, so 15 running names leave 2 entries.
        EXPECT_EQ(relaunch.size(), 2u);
        const RunningAppsPrompt prompt =
            running_apps_prompt(running, RunningAppsButtons::yesNoCancel, false, L"Quillrun Test", nullptr);
        // The prompt lists 13 of the 15 names, Word and 12 Excel lines, each line a CRLF followed
        // by two spaces.
        std::wstring listed = L"\r\n  Microsoft Word";
        for (int i = 0; i < 12; ++i) listed += L"\r\n  Microsoft Excel";
        EXPECT_EQ(prompt.text,
                  L"You have the following applications running on your machine:" + listed +
                      L"\r\n\r\nPlease close the above applications for the update process to complete."
                      L"\r\n\r\nDo you want the applications to start automatically after the update is "
                      L"installed?");
    }

    // One question for both; the check ends once the last one is closed.
    PolledSystem system(true);
    // Excel closes at poll 2 and Word at poll 3, so the check returns after 3 waits having asked
    // once.
    system.at_wait[2] = [&] { excel.close(); };
    system.at_wait[3] = [&] { word.close(); };
    system.give_up = [&] {
        excel.close();
        word.close();
    };
    AskLog log;
    log.answer = IDYES;
    RelaunchMap relaunch;
    bool relaunch_asked = false;
    EXPECT_TRUE(
        check_running_applications(system, log.ask(), base_options(), true, relaunch, relaunch_asked));
    EXPECT_EQ(system.waits, 3);
    ASSERT_EQ(log.prompts.size(), 1u);
    // The names follow the order of hostApplications in base_options, Excel before Word.
    EXPECT_EQ(log.prompts[0].text, running_apps_message({L"Microsoft Excel", L"Microsoft Word"}, false));
    EXPECT_EQ(relaunch, (RelaunchMap{{L"Microsoft Excel", L"C:\\Apps\\excel.exe"},
                                     {L"Microsoft Word", L"C:\\Apps\\winword.exe"}}));
}

// The updater is told about running programs through a callback that may refuse a kind; a refusal
// makes the report return false and ends the notices.
TEST(UpdaterModeReport, NoticesWhileProgramsRunAndRecordsThem) {
    // The defaulted equality lets whole notice vectors be compared.
    struct Notice {
        std::uint32_t kind;
        std::wstring text;
        bool operator==(const Notice&) const = default;
    };
    // Names of the running programs joined with semicolons in setting order; Word is listed in the
    // setting but never started, so it is absent.
    const std::wstring both = L"Microsoft Excel;Internet Explorer";
    const struct {
        const char* name;
        std::uint32_t refuse;  // kind the updater refuses; 0: none
        bool result;
        std::vector<Notice> notices;
    } cases[] = {
        {"all accepted", 0, true, {{0x1005, both}, {5, both}, {5, L"Microsoft Excel"}, {0x2005, L""}}},
        {"first refused", 0x1005, false, {{0x1005, both}}},
        {"running refused", 5, false, {{0x1005, both}, {5, both}}},
        {"closed refused",
         0x2005,
         false,
         {{0x1005, both}, {5, both}, {5, L"Microsoft Excel"}, {0x2005, L""}}},
    };
    // Expected sequence when all are accepted: kind 0x1005 with both, kind 5 with both, kind 5
    // with Excel alone once Internet Explorer closes at poll 2, then kind 0x2005 with empty text
    // once Excel closes at poll 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHostApp excel(L"excel.exe");
        FakeHostApp explorer(L"iexplore.exe");
        ASSERT_TRUE(excel.started() && explorer.started());
        PolledSystem system(false);
        system.at_wait[2] = [&] { explorer.close(); };
        system.at_wait[3] = [&] { excel.close(); };
        system.give_up = [&] {
            excel.close();
            explorer.close();
        };
        std::vector<Notice> notices;
        // Returns false only for the case's refused kind; refusing 0x2005 still yields all four
        // notices because it comes last.
        auto notice = [&](std::uint32_t kind, const std::wstring& text) {
            notices.push_back({kind, text});
            return kind != c.refuse;
        };
        RelaunchMap relaunch;
        // The fourth argument is the warning flag; the call at the end of this test passes false
        // to turn it off.
        EXPECT_EQ(report_running_applications(system, notice, L"Excel;Word;InternetExplorer", true, relaunch),
                  c.result);
        EXPECT_EQ(notices, c.notices);
        // Only runs that got past the first kind 5 notice fill the map.
        if (c.refuse == 0 || c.refuse == 0x2005) {
            // Recorded once, after the first accepted notice 5 while both ran.
            EXPECT_EQ(relaunch, (RelaunchMap{{L"Microsoft Excel", L"C:\\Apps\\excel.exe"},
                                             {L"Internet Explorer", L"C:\\Apps\\iexplore.exe"}}));
        } else {
            // Refusing 0x1005 or the first kind 5 notice leaves nothing recorded.
            EXPECT_TRUE(relaunch.empty());
        }
    }

    // Nothing running, or no warning: no notice at all.
    FakeHostApp excel(L"excel.exe");
    PolledSystem system(false);
    std::vector<Notice> notices;
    auto notice = [&](std::uint32_t kind, const std::wstring& text) {
        notices.push_back({kind, text});
        return true;
    };
    RelaunchMap relaunch;
    EXPECT_TRUE(report_running_applications(system, notice, L"Word;Internet Explorer", true, relaunch));
    EXPECT_TRUE(report_running_applications(system, notice, L"Excel", false, relaunch));
    EXPECT_TRUE(notices.empty());
    // Neither call polled.
    EXPECT_EQ(system.waits, 0);
}

// A new braced GUID string per call, so each seeded type-library key is unused; 40 characters hold
// the 38-character form and its terminator.
std::wstring fresh_guid() {
    GUID guid;
    CoCreateGuid(&guid);
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// FALSE lets CopyFileW overwrite an existing destination; its BOOL result is turned into bool.
bool copy_file(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE);
}

// A value-initialized answer; the lookup treats it as WMI not being available, which lets the
// fallback apply.
WmiPathAnswer no_wmi(const std::wstring&) {
    return {};
}
// WMI answers but names no path, as it does on Wine.
WmiPathAnswer wmi_without_path(const std::wstring&) {
    return {true, L""};
}

TEST(ExecutablePath, TypeLibraryFoldersGiveTheLastProgramWithAVersion) {
    testing_support::TempDir first, second, third, unversioned;
    const std::wstring fake = host_apps_dir() + L"excel.exe";
    ASSERT_TRUE(copy_file(fake, first / L"excel.exe"));
    ASSERT_TRUE(copy_file(fake, third / L"excel.exe"));
    ASSERT_TRUE(testing_support::write_file(first / L"xl.olb", "library"));
    ASSERT_TRUE(testing_support::write_file(second / L"xl.olb", "library"));  // no excel.exe beside it
    ASSERT_TRUE(testing_support::write_file(third / L"xl.olb", "library"));
    ASSERT_TRUE(testing_support::write_file(unversioned / L"xl.olb", "library"));
    ASSERT_TRUE(testing_support::write_file(unversioned / L"excel.exe", "no version resource"));

    // A fresh id keeps the seeded entries apart from any real registration.
    const std::wstring id = fresh_guid();
    SeededTypeLibrary library(id);
    library.add(L"1.0", L"win32", first / L"xl.olb");
    library.add(L"1.1", L"win64", second / L"xl.olb");                // win64 when win32 is missing
    library.add(L"1.2", L"win32", third / L"missing.olb");            // the file must exist
    library.add(L"1.3", L"win32", third / L"xl.olb", REG_EXPAND_SZ);  // only REG_SZ counts
    library.add(L"1.4", L"win32", unversioned / L"xl.olb");
    // Drops the last character of path(), the separator, since type_library_folders returns
    // folders without it.
    auto strip = [](const std::wstring& folder) { return folder.substr(0, folder.size() - 1); };
    // 1.2 points at a missing file and 1.3 is REG_EXPAND_SZ, so only 1.0, 1.1 and 1.4 give
    // folders, in version order.
    EXPECT_EQ(type_library_folders(id), (std::vector<std::wstring>{strip(first.path()), strip(second.path()),
                                                                   strip(unversioned.path())}));
    // The unversioned copy comes last but does not count.
    EXPECT_EQ(lookup_executable_path(L"excel.exe", id, L"", wmi_without_path), first / L"excel.exe");

    // A REG_SZ 2.0 entry for third makes third the last folder whose excel.exe has a version.
    library.add(L"2.0", L"win32", third / L"xl.olb");
    EXPECT_EQ(lookup_executable_path(L"excel.exe", id, L"", wmi_without_path), third / L"excel.exe");
    // No folder holds winword.exe, so the lookup yields an empty path.
    EXPECT_EQ(lookup_executable_path(L"winword.exe", id, L"", wmi_without_path), L"");
    EXPECT_EQ(lookup_executable_path(L"excel.exe", fresh_guid(), L"", wmi_without_path), L"");
    EXPECT_EQ(lookup_executable_path(L"excel.exe", L"", L"", wmi_without_path), L"");

    // WMI's answer comes first; a fallback stands only for missing WMI and
    // is taken before the type library.
    EXPECT_EQ(lookup_executable_path(L"excel.exe", id, L"",
                                     [](const std::wstring&) {
                                         // The WMI path is returned as given, without checking
                                         // that it exists and ahead of the type library.
                                         return WmiPathAnswer{true, L"C:\\Office\\EXCEL.EXE"};
                                     }),
              L"C:\\Office\\EXCEL.EXE");
    // With WMI missing, the fallback wins even though the type library would give third.
    EXPECT_EQ(lookup_executable_path(L"excel.exe", id, L"C:\\Fallback\\excel.exe", no_wmi),
              L"C:\\Fallback\\excel.exe");
    // WMI available with an empty path: the fallback is ignored and the type library decides.
    EXPECT_EQ(lookup_executable_path(L"excel.exe", id, L"C:\\Fallback\\excel.exe", wmi_without_path),
              third / L"excel.exe");
    EXPECT_EQ(lookup_executable_path(L"excel.exe", id, L"", no_wmi), third / L"excel.exe");
}

TEST(ExecutablePath, InternetExplorerFallsBackToProgramFilesWithoutWmi) {
    wchar_t program_files[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, program_files),
              S_OK);
    // Built from the Program Files folder the shell reports, the same folder the fallback is
    // expected to use.
    const std::wstring expected = std::wstring(program_files) + L"\\Internet Explorer\\iexplore.exe";
    EXPECT_EQ(internet_explorer_fallback_path(), expected);

    FakeHostApp explorer(L"iexplore.exe");
    ASSERT_TRUE(explorer.started());
    PolledSystem system(true);
    // Routes paths through the real lookup with WMI missing, so the relaunch entry must come from
    // the fallback.
    system.paths = [](const std::wstring& executable, const std::wstring& type_library,
                      const std::wstring& fallback) {
        return lookup_executable_path(executable, type_library, fallback, no_wmi);
    };
    // Internet Explorer closes at poll 2; Excel never runs, so only Internet Explorer is recorded.
    system.at_wait[2] = [&] { explorer.close(); };
    system.give_up = [&] { explorer.close(); };
    RunningAppsOptions options = base_options();
    options.hostApplications = L"Excel;Internet Explorer";
    AskLog log;
    log.answer = IDYES;
    RelaunchMap relaunch;
    bool relaunch_asked = false;
    EXPECT_TRUE(check_running_applications(system, log.ask(), options, true, relaunch, relaunch_asked));
    EXPECT_EQ(relaunch, (RelaunchMap{{L"Internet Explorer", expected}}));
}

TEST(ExecutablePath, RealLookupFindsTheRunningProgramThroughWmiOrItsTypeLibrary) {
    // The Excel row's own type library, pointing at the stand-in's folder.
    SeededTypeLibrary library(L"{00020813-0000-0000-C000-000000000046}");
    library.add(L"1.9", L"win32", host_apps_dir() + L"excel.exe");
    FakeHostApp excel(L"excel.exe");
    ASSERT_TRUE(excel.started());

    const WmiPathAnswer wmi = query_wmi_executable_path(L"excel.exe");
    EXPECT_TRUE(wmi.available);
    // Windows names the running program; Wine's WMI has no ExecutablePath.
    if (!wmi.path.empty()) {
        // Compared without regard to case, since the path WMI reports may differ in case from
        // host_apps_dir.
        EXPECT_TRUE(lstrcmpiW(wmi.path.c_str(), (host_apps_dir() + L"excel.exe").c_str()) == 0);
    }
    // Quotes cannot reach the query.
    EXPECT_EQ(query_wmi_executable_path(L"x' or Name<>'").path, L"");

    // A real system with no scripted paths: the relaunch path below comes from WMI or the seeded
    // type library.
    SystemHostApps system(true);
    RelaunchMap relaunch;
    // Word is listed first but not running, so only Excel is found.
    EXPECT_EQ(find_running_applications(system, L"Word;Excel", &relaunch),
              std::vector<std::wstring>{L"Microsoft Excel"});
    ASSERT_EQ(relaunch.size(), 1u);
    // Case-insensitive comparison; the printed value shows the path actually found if it differs.
    EXPECT_EQ(lstrcmpiW(relaunch[L"Microsoft Excel"].c_str(), (host_apps_dir() + L"excel.exe").c_str()), 0)
        << testing::PrintToString(relaunch[L"Microsoft Excel"]);
}

}  // namespace
