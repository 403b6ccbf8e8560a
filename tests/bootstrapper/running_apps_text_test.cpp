// The table, the membership test, the question's texts and decisions, and
// the list and record operations over a scripted system.
#include <gtest/gtest.h>

#include <set>

#include "host_app_table.h"
#include "running_apps.h"

namespace {

// Rows are looked up by key without regard to case, and "internetexplorer" finds the same row as
// "Internet Explorer". Display names, executable names, a doubled inner space and the empty key
// find no row.
TEST(HostAppTable, FindsRowsByKeyWithoutCase) {
    const struct {
        const wchar_t* key;
        const wchar_t* display;  // null: no row
    } cases[] = {
        {L"excel", L"Microsoft Excel"},
        {L"EXCEL", L"Microsoft Excel"},
        {L"InfoPath", L"Microsoft Office InfoPath"},
        {L"Internet Explorer", L"Internet Explorer"},
        {L"internetexplorer", L"Internet Explorer"},
        {L"Project", L"Microsoft Project"},
        {L"onenote", L"Microsoft OneNote"},
        {L"Microsoft Excel", nullptr},  // display names are not keys
        {L"excel.exe", nullptr},
        {L"internet  explorer", nullptr},
        {L"", nullptr},
    };
    for (const auto& c : cases) {
        const HostApplication* row = find_host_application(c.key);
        if (!c.display) {
            EXPECT_EQ(row, nullptr) << testing::PrintToString(c.key);
            continue;
        }
        // ASSERT_NE ends the test on a missing row, so the next line never dereferences null.
        ASSERT_NE(row, nullptr) << testing::PrintToString(c.key);
        EXPECT_STREQ(row->displayName, c.display);
    }
    // The row count is pinned, so adding or removing a table row breaks this test until the count
    // is changed.
    EXPECT_EQ(host_application_table().size(), 13u);
}

// The setting is split on ';' and each entry is trimmed and compared whole without case. No key
// lookup happens here, so "InternetExplorer" does not match "Internet Explorer", and an empty or
// blank entry never matches an empty name.
TEST(HostAppTable, MembershipComparesWholeTrimmedEntries) {
    const struct {
        const wchar_t* setting;
        const wchar_t* name;
        bool expected;
    } cases[] = {
        {L"Excel;Word", L"word", true},
        {L"Excel; Internet Explorer ;Word", L"INTERNET EXPLORER", true},
        {L"Excel;InternetExplorer", L"Internet Explorer", false},  // one spelling per test
        {L"Excel;Word", L"Wor", false},
        {L"ExcelWord", L"Excel", false},
        {L"Excel;;Word", L"", false},
        {L"Excel; ;Word", L"", false},
        {L"", L"Excel", false},
        {L"", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_host_application(c.setting, c.name), c.expected)
            << testing::PrintToString(c.setting) << " / " << testing::PrintToString(c.name);
}

// Builds "App 1" to "App count"; a count of 0 gives an empty list.
std::vector<std::wstring> names(size_t count) {
    std::vector<std::wstring> all;
    for (size_t i = 1; i <= count; ++i) all.push_back(L"App " + std::to_wstring(i));
    return all;
}

// Two templates are checked. The plain one puts "\r\n  " before each name; the upgrade one puts "-
// " before the first name and "\r\n  " before the rest. Only the first 13 names are listed, so 15
// names give the same list as 13 but keep the plural wording.
TEST(RunningAppsMessage, ListsTheNamesAndDropsTheEmptySlots) {
    const std::wstring question_end_one =
        L"\r\n\r\nPlease close the above application for the update process to complete.\r\n\r\n"
        L"Do you want the application to start automatically after the update is installed?";
    const std::wstring question_end_more =
        L"\r\n\r\nPlease close the above applications for the update process to complete.\r\n\r\n"
        L"Do you want the applications to start automatically after the update is installed?";
    // For 13 names this is "\r\n  App 1" through "\r\n  App 13", the whole list part of the plain
    // text.
    std::wstring thirteen;
    for (const auto& name : names(13)) thirteen += L"\r\n  " + name;
    const struct {
        std::vector<std::wstring> running;
        bool upgrade;
        std::wstring expected;
    } cases[] = {
        {{L"Microsoft Excel"},
         false,
         L"You have the following application running on your machine:\r\n  Microsoft Excel" +
             question_end_one},
        {{L"Microsoft Excel", L"Microsoft Word"},
         false,
         L"You have the following applications running on your machine:\r\n  Microsoft Excel\r\n  Microsoft "
         L"Word" +
             question_end_more},
        {names(13), false,
         L"You have the following applications running on your machine:" + thirteen + question_end_more},
        // Beyond 13 names the rest is not shown; the plural follows the full count.
        {names(15), false,
         L"You have the following applications running on your machine:" + thirteen + question_end_more},
        {{L"Microsoft Excel"},
         true,
         L"The upgrading has found the following program running on your\r\nmachine:\r\n\r\n- Microsoft "
         L"Excel\r\n\r\n"
         L"Please close application above to continue with the upgrading."},
        {{L"Microsoft Excel", L"Internet Explorer"},
         true,
         L"The upgrading has found the following programs running on your\r\nmachine:\r\n\r\n- Microsoft "
         L"Excel\r\n  "
         L"Internet Explorer\r\n\r\nPlease close applications above to continue with the upgrading."},
    };
    for (const auto& c : cases) {
        const std::wstring text = running_apps_message(c.running, c.upgrade);
        EXPECT_EQ(text, c.expected) << c.running.size() << " names, upgrade " << c.upgrade;
        // Every case must leave no "$host$" placeholder in the finished text.
        EXPECT_EQ(text.find(L"$host$"), std::wstring::npos);
    }
}

// Unknown and empty settings behave like "YesNoCancel", and parsing ignores case ("okcancel",
// "OK"). Bit 0x01000000 is set in the style exactly when a check box text is given, and that
// happens only when the offer is not suppressed and the setting is not YesNoCancel. The box text
// is singular for one running name and plural for two.
TEST(RunningAppsPrompt, ButtonsCheckBoxAndTemplateFollowTheSettingAndTheOffer) {
    const std::wstring box_one =
        L"Check if you want to run this application automatically after the\r\nupgrade is installed\r\n";
    const std::wstring box_more =
        L"Check if you want to run these applications automatically after the\r\nupgrade is installed\r\n";
    const struct {
        const wchar_t* setting;
        bool suppressed;
        size_t running;
        UINT style;
        bool upgrade;
        std::wstring check_box;
    } cases[] = {
        {L"YesNoCancel", false, 1, 0x20010133, false, L""},
        {L"something else", false, 2, 0x20010133, false, L""},
        {L"", false, 1, 0x20010133, false, L""},
        // An elevated per-user run does not start the applications again.
        {L"YesNoCancel", true, 1, 0x20010031, true, L""},
        {L"OkCancel", false, 1, 0x21010031, true, box_one},
        {L"okcancel", false, 2, 0x21010031, true, box_more},
        {L"OkCancel", true, 2, 0x20010031, true, L""},
        {L"Ok", false, 2, 0x21010030, true, box_more},
        {L"OK", true, 1, 0x20010030, true, L""},
    };
    for (const auto& c : cases) {
        const auto running = names(c.running);
        // The caption passed here must come back unchanged as the prompt's caption.
        const RunningAppsPrompt prompt = running_apps_prompt(running, parse_running_apps_buttons(c.setting),
                                                             c.suppressed, L"Product", nullptr);
        SCOPED_TRACE(testing::PrintToString(c.setting) + " suppressed " + std::to_string(c.suppressed));
        EXPECT_EQ(prompt.style, c.style) << std::hex << prompt.style;
        // The upgrade template is used in every case except an unsuppressed YesNoCancel, including
        // a suppressed YesNoCancel.
        EXPECT_EQ(prompt.text, running_apps_message(running, c.upgrade));
        EXPECT_EQ(prompt.checkBoxText, c.check_box);
        EXPECT_EQ(prompt.caption, L"Product");
    }
}

// Of the five combinations tried, only elevated, not administrator and not service suppresses the
// offer.
TEST(RunningAppsPrompt, OfferIsSuppressedOnlyForElevatedPerUserRunsOutsideTheService) {
    const struct {
        bool elevated, administrator, service, expected;
    } cases[] = {
        {true, false, false, true},   {true, true, false, false}, {true, false, true, false},
        {false, false, false, false}, {false, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relaunch_offer_suppressed(c.elevated, c.administrator, c.service), c.expected)
            << c.elevated << c.administrator << c.service;
}

// With the check box style a result carrying 0x01000000 means the box was ticked: OK turns from
// wait into relaunch, but Cancel stays cancel. Without a box the bit is ignored. An unknown result
// such as -1 gives wait under each style.
TEST(RunningAppsPrompt, AnswersMapToCancelWaitOrRelaunch) {
    const UINT yes_no_cancel = 0x20010133, ok_cancel_box = 0x21010031, ok_cancel = 0x20010031;
    const struct {
        UINT style;
        int result;
        RunningAppsAnswer expected;
    } cases[] = {
        {yes_no_cancel, IDYES, RunningAppsAnswer::relaunch},
        {yes_no_cancel, IDNO, RunningAppsAnswer::wait},
        {yes_no_cancel, IDCANCEL, RunningAppsAnswer::cancel},
        {yes_no_cancel, -1, RunningAppsAnswer::wait},
        {ok_cancel_box, IDOK, RunningAppsAnswer::wait},
        {ok_cancel_box, IDOK | 0x01000000, RunningAppsAnswer::relaunch},
        {ok_cancel_box, IDCANCEL | 0x01000000,
         RunningAppsAnswer::cancel},  // a ticked box does not outweigh Cancel
        {ok_cancel_box, IDCANCEL, RunningAppsAnswer::cancel},
        {ok_cancel_box, -1, RunningAppsAnswer::wait},
        {ok_cancel, IDOK | 0x01000000, RunningAppsAnswer::wait},  // no box was shown
        {ok_cancel, IDCANCEL, RunningAppsAnswer::cancel},
    };
    for (const auto& c : cases) {
        // Only the style is set, so in these cases the answer is decided by the style and the
        // result alone.
        RunningAppsPrompt prompt;
        prompt.style = c.style;
        EXPECT_EQ(read_running_apps_answer(prompt, c.result), c.expected)
            << std::hex << c.style << " " << c.result;
    }
}

// Processes and paths as a script says; records every question asked.
class ScriptedSystem : public HostAppSystem {
public:
    // Executable names the scripted system reports as running.
    std::set<std::wstring> running;
    std::vector<std::wstring> probes;                // executables tested
    std::vector<std::vector<std::wstring>> lookups;  // executable, type library, fallback
    std::map<std::wstring, std::wstring> paths;      // type library -> path
    int waits = 0;

    // Records each probe in call order, so tests can check which executables were tried and in
    // what sequence.
    bool is_running(const std::wstring& executable) override {
        probes.push_back(executable);
        return running.count(executable) != 0;
    }
    // Answers by type library alone and ignores the executable and the fallback. An unlisted
    // library gives an empty path, which tests use to force a second lookup.
    std::wstring executable_path(const std::wstring& executable, const std::wstring& type_library,
                                 const std::wstring& fallback) override {
        lookups.push_back({executable, type_library, fallback});
        auto found = paths.find(type_library);
        return found == paths.end() ? std::wstring() : found->second;
    }
    // Counts the call instead of waiting.
    void wait(DWORD) override { ++waits; }
};

// Tests compare lookups against these exact strings: Excel's library and InfoPath's two, in the
// order the table tries them.
const wchar_t kExcelLibrary[] = L"{00020813-0000-0000-C000-000000000046}";
const wchar_t kInfoPathFirst[] = L"{FD34A360-115F-43CA-8D6F-BBD45FD6F828}";
const wchar_t kInfoPathSecond[] = L"{FD34A370-115F-43CA-8D6F-BBD45FD6F828}";

// Entries follow setting order, trimmed and matched without case. "Nonsense" is skipped because it
// is no row, and Word because it is not running. The second "excel" is listed again but triggers
// no new lookup.
TEST(FindRunningApplications, ListsRunningRowsInSettingOrderAndLooksEachUpOnce) {
    ScriptedSystem system;
    system.running = {L"excel.exe", L"iexplore.exe"};
    system.paths[kExcelLibrary] = L"C:\\Office\\excel.exe";
    RelaunchMap relaunch;
    const auto running =
        find_running_applications(system, L"Internet Explorer; Excel ;Word;Nonsense;excel", &relaunch);
    EXPECT_EQ(running,
              (std::vector<std::wstring>{L"Internet Explorer", L"Microsoft Excel", L"Microsoft Excel"}));
    ASSERT_EQ(system.lookups.size(), 2u);  // Excel is named twice, looked up once
    EXPECT_EQ(system.lookups[0],
              (std::vector<std::wstring>{L"iexplore.exe", L"{EAB22AC0-30C1-11CF-A7EB-0000C05BAE0B}",
                                         internet_explorer_fallback_path()}));
    EXPECT_EQ(system.lookups[1], (std::vector<std::wstring>{L"excel.exe", kExcelLibrary, L""}));
    // Internet Explorer maps to an empty path because the scripted system ignores the fallback and
    // has no path for its library.
    EXPECT_EQ(relaunch,
              (RelaunchMap{{L"Microsoft Excel", L"C:\\Office\\excel.exe"}, {L"Internet Explorer", L""}}));

    // A name already in the map is never looked up again; without a map nothing is.
    system.lookups.clear();
    // Both names are already in the map, so neither is looked up; with a null map nothing is
    // recorded or looked up.
    find_running_applications(system, L"Excel;Internet Explorer", &relaunch);
    find_running_applications(system, L"Excel;Internet Explorer", nullptr);
    EXPECT_TRUE(system.lookups.empty());
}

// msproject.exe is probed first, and winproj.exe only when it is not running. The path lookup uses
// whichever executable was found running.
TEST(FindRunningApplications, ProjectTestsItsSecondProgramOnlyWhenTheFirstIsNotRunning) {
    ScriptedSystem system;
    system.running = {L"msproject.exe", L"winproj.exe"};
    RelaunchMap relaunch;
    EXPECT_EQ(find_running_applications(system, L"Project", &relaunch),
              std::vector<std::wstring>{L"Microsoft Project"});
    EXPECT_EQ(system.probes, std::vector<std::wstring>{L"msproject.exe"});
    EXPECT_EQ(system.lookups.at(0).at(0), L"msproject.exe");

    system.running = {L"winproj.exe"};
    system.probes.clear();
    system.lookups.clear();
    // Without clearing, "Microsoft Project" would already be in the map, no lookup would happen,
    // and lookups.at(0) would throw.
    relaunch.clear();
    EXPECT_EQ(find_running_applications(system, L"project", &relaunch),
              std::vector<std::wstring>{L"Microsoft Project"});
    EXPECT_EQ(system.probes, (std::vector<std::wstring>{L"msproject.exe", L"winproj.exe"}));
    EXPECT_EQ(system.lookups.at(0).at(0), L"winproj.exe");  // the path of what runs
}

// An empty path from the first library sends the lookup on to the second, whose path is recorded.
TEST(FindRunningApplications, InfoPathTriesItsSecondTypeLibraryWhenTheFirstGivesNothing) {
    ScriptedSystem system;
    system.running = {L"infopath.exe"};
    system.paths[kInfoPathSecond] = L"C:\\Office\\infopath.exe";
    RelaunchMap relaunch;
    find_running_applications(system, L"InfoPath", &relaunch);
    ASSERT_EQ(system.lookups.size(), 2u);
    EXPECT_EQ(system.lookups[0][1], kInfoPathFirst);
    EXPECT_EQ(system.lookups[1][1], kInfoPathSecond);
    EXPECT_EQ(relaunch.at(L"Microsoft Office InfoPath"), L"C:\\Office\\infopath.exe");

    // A path from the first stops there.
    system.paths[kInfoPathFirst] = L"C:\\Old\\infopath.exe";
    system.lookups.clear();
    // The map is cleared so that InfoPath is looked up again, now finding a path at the first
    // library.
    relaunch.clear();
    find_running_applications(system, L"InfoPath", &relaunch);
    EXPECT_EQ(system.lookups.size(), 1u);
    EXPECT_EQ(relaunch.at(L"Microsoft Office InfoPath"), L"C:\\Old\\infopath.exe");
}

// Running display names are joined with ';' in setting order, both spellings of the Internet
// Explorer key are accepted, and no path is looked up. No running rows or an empty setting give an
// empty text.
TEST(UpdaterModeLists, TextJoinsTheRunningNamesAndChangesNoMap) {
    ScriptedSystem system;
    system.running = {L"excel.exe", L"iexplore.exe"};
    EXPECT_EQ(running_applications_text(system, L"Excel;Word;InternetExplorer"),
              L"Microsoft Excel;Internet Explorer");
    EXPECT_TRUE(system.lookups.empty());
    system.running.clear();
    EXPECT_EQ(running_applications_text(system, L"Excel;Word;InternetExplorer"), L"");
    EXPECT_EQ(running_applications_text(system, L""), L"");
}

// The text may name rows by display name or by key ("Excel", "Word"), but not "Microsoft
// Excel.exe". Blank entries and names outside the table are skipped, and only rows whose program
// runs get an entry. InfoPath's path comes from its first library.
TEST(UpdaterModeLists, RecordMapsTheUpdatersTextToRunningRows) {
    const std::wstring text = L"Microsoft Excel;Microsoft Office InfoPath;Internet Explorer";
    const struct {
        std::set<std::wstring> running;
        std::wstring text;
        RelaunchMap expected;
    } cases[] = {
        {{L"excel.exe", L"infopath.exe", L"iexplore.exe"},
         text,
         {{L"Microsoft Excel", L"excel path"},
          {L"Microsoft Office InfoPath", L"infopath path"},
          {L"Internet Explorer", L""}}},
        {{L"excel.exe", L"iexplore.exe"},
         text,
         {{L"Microsoft Excel", L"excel path"}, {L"Internet Explorer", L""}}},
        {{}, text, {}},
        // Named but not running, or not a table row: nothing recorded.
        {{L"winword.exe"}, L"Microsoft Excel;Microsoft Visual Studio; ;;Word", {{L"Microsoft Word", L""}}},
        {{L"excel.exe"}, L"Excel", {{L"Microsoft Excel", L"excel path"}}},
        {{L"excel.exe"}, L"Microsoft Excel.exe", {}},
    };
    for (const auto& c : cases) {
        ScriptedSystem system;
        system.running = c.running;
        system.paths[kExcelLibrary] = L"excel path";
        system.paths[kInfoPathFirst] = L"infopath path";
        // None of the expected maps holds this entry, so recording replaces the map's whole
        // contents, even when nothing is running.
        RelaunchMap relaunch{{L"Left over", L"C:\\old.exe"}};
        record_running_applications(system, c.text, relaunch);
        EXPECT_EQ(relaunch, c.expected)
            << testing::PrintToString(c.text) << " with " << c.running.size() << " running";
    }
}

}  // namespace
