/*
 * Tests for three settings routines: LoadDeploymentSettings, which reads every field from a
 * module's string table; folder_settings_problem, which checks the fields that name folders; and
 * BuildAlternativeUrls, which turns the additional-URL and dated-mirror fields into a list of
 * fallback URLs. The first test chains two of them: a record loaded from the fixture DLL is passed
 * straight into BuildAlternativeUrls. The other tests build DeploymentSettings by hand, set only
 * the fields under test, and pass a fixed SYSTEMTIME so the date stamp is predictable. The last
 * test covers the overload that takes no time.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "settings.h"
#include "test_support.h"
#include "text.h"

using namespace testing_support;

namespace {

using Urls = std::list<std::wstring>;

// The fixture DLL's string table is loaded the way the stamping tool loads a
// downloader copy: as a data file, never run.
TEST(LoadDeploymentSettings, EveryFieldFromADataFileModule) {
    // Loading with LOAD_LIBRARY_AS_DATAFILE and LOAD_LIBRARY_AS_IMAGE_RESOURCE maps the file for
    // resource lookup only. No DllMain runs, so the fixture is read as pure data.
    HMODULE module = LoadLibraryExW((bin_dir() + L"qr_settings_fixture.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // GetLastError is streamed into the failure message so a missing or unloadable fixture reports
    // its Win32 error code.
    ASSERT_NE(module, nullptr) << GetLastError();

    // Values from an earlier load must not survive where the table has no id.
    DeploymentSettings loaded;
    // Every field reachable through kSettingFields is set to "stale" first. Any field whose id is
    // missing from the table must then come back as L"", which shows the loader clears it rather
    // than keeping the old value.
    for (const auto& field : kSettingFields) loaded.*field.member = L"stale";
    // managedConfigFile is also set here, outside the loop, so its expected empty value below is
    // checked against a stale starting value too.
    loaded.managedConfigFile = L"stale.config";
    LoadDeploymentSettings(module, loaded);
    // The module is freed before any value is checked. This works because the fields are
    // std::wstring members that hold their own text.
    FreeLibrary(module);

    // Pairs a pointer to a DeploymentSettings member with its expected text, so one loop can check
    // every field.
    struct Expected {
        std::wstring DeploymentSettings::*member;
        const wchar_t* value;
    };
    const Expected expected[] = {
        {&DeploymentSettings::componentCodes,
         L"{11111111-2222-4333-8444-555555555555};{66666666-7777-4888-9999-AAAAAAAAAAAA}"},
        {&DeploymentSettings::installationUrl, L"https://fixture.example.org/product/"},
        {&DeploymentSettings::language, L"1031"},
        {&DeploymentSettings::privileges, L"user"},
        {&DeploymentSettings::productName, L"Fixture Prod\u00fckt \u20ac"},
        {&DeploymentSettings::productCode, L""},  // absent
        {&DeploymentSettings::progressText, L"<Empty>"},
        {&DeploymentSettings::application, L"FixtureApp"},
        {&DeploymentSettings::hostApplications, L"Excel;Word"},
        {&DeploymentSettings::windowTitle, L"Fixture Setup"},
        {&DeploymentSettings::version, L"2.3.4"},
        {&DeploymentSettings::visible, L"TRUE"},
        {&DeploymentSettings::managedConfigFile, L""},
        {&DeploymentSettings::updaterAutoStart, L"true"},
        {&DeploymentSettings::id, L"fedcba9876543210fedcba9876543210"},
        {&DeploymentSettings::updaterAutoDownload, L"false"},
        {&DeploymentSettings::additionalInstallationUrls,
         L"https://mirror-one.example.org/product/;https://mirror-two.example.org/product/;"
         L"https://mirror-three.example.org/product/;https://mirror-four.example.org/product/;"
         L"https://mirror-five.example.org/product/;https://mirror-six.example.org/product/"},
        {&DeploymentSettings::datedMirrorEnabled, L"True"},
        {&DeploymentSettings::datedMirrorPrefix, L"dl"},
        {&DeploymentSettings::datedMirrorPath, L"/files/"},
        {&DeploymentSettings::datedMirrorPeriod, L"year"},
        {&DeploymentSettings::datedMirrorDomain, L"example.net"},
        {&DeploymentSettings::reserved156, L"no effect"},
        {&DeploymentSettings::silent, L"false"},
        {&DeploymentSettings::uninstallPreviousVersions, L""},  // absent
        {&DeploymentSettings::quietInUpdaterMode, L"true"},
        {&DeploymentSettings::runningAppsButtons, L"OkCancel"},
        {&DeploymentSettings::customErrorEnabled, L"true"},
        {&DeploymentSettings::customErrorText, L"<EMPTY>"},
        {&DeploymentSettings::customErrorLink, L"https://help.example.org/?code=$(ErrorCode)"},
    };
    // The expected value is printed on failure, which identifies the failing row because each
    // value is distinct.
    for (const auto& e : expected) EXPECT_EQ(loaded.*e.member, e.value) << narrow(e.value);

    // The whole record at work: additional URLs first, then the mirror of
    // the year (period "year"), with the loaded path and domain.
    SYSTEMTIME march17{2024, 3, 0, 17, 10, 0, 0, 0};
    // The count of 8 is the six semicolon-separated additional URLs plus one http and one https
    // mirror URL. Period "year" stamps the first of January, so 17 March 2024 gives 01jan2024. The
    // loaded path "/files/" loses its outer slashes. The domain "example.net" is joined with a
    // dot.
    Urls urls = BuildAlternativeUrls(loaded, march17);
    ASSERT_EQ(urls.size(), 8u);
    EXPECT_EQ(urls.front(), L"https://mirror-one.example.org/product/");
    // Index 6 is the first URL after the six additional ones, so the http mirror URL comes before
    // the https one.
    EXPECT_EQ(*std::next(urls.begin(), 6), L"http://dl01jan2024.example.net/files");
    EXPECT_EQ(urls.back(), L"https://dl01jan2024.example.net/files");
}

// One row of the BuildAlternativeUrls table. The six strings go straight into the matching
// settings fields. Year, month and day form the SYSTEMTIME passed as now. expected is the whole
// list in order.
struct UrlCase {
    const wchar_t* name;
    const wchar_t* additional;
    const wchar_t* enabled;
    const wchar_t* prefix;
    const wchar_t* path;
    const wchar_t* period;
    const wchar_t* domain;
    WORD year, month, day;
    Urls expected;
};

// `application`, `id` and `version` name the folders and the pattern of the
// start-up deletions: each must be a plain, non-empty name.
TEST(FolderSettings, EachMustBeAPlainName) {
    // A baseline that passes the check. Each case below copies it and breaks a single field, so
    // any message can only come from that field.
    DeploymentSettings good;
    good.application = L"Sample Product";
    good.id = L"0123456789abcdef0123456789abcdef";
    good.version = L"1.2.3";
    // An empty string from folder_settings_problem means no problem was found.
    EXPECT_EQ(folder_settings_problem(good), L"");
    const std::wstring empty = L"must not be empty: it names the downloader's folders.";
    const std::wstring notAName = L"must be a plain folder name";
    struct Case {
        std::wstring DeploymentSettings::*member;
        const wchar_t* value;
        std::wstring expected;  // start of the message
    };
    // "<Empty>" and "<EMPTY>" count as empty, just like L"". Wildcards, "..", path separators, a
    // trailing dot, a leading space, a drive colon and a tab each make a value not a plain name.
    const Case cases[] = {
        {&DeploymentSettings::application, L"", L"The 'application' setting of the downloader " + empty},
        {&DeploymentSettings::application, L"<Empty>",
         L"The 'application' setting of the downloader " + empty},
        {&DeploymentSettings::id, L"", L"The 'id' setting of the downloader " + empty},
        {&DeploymentSettings::version, L"<EMPTY>", L"The 'version' setting of the downloader " + empty},
        {&DeploymentSettings::application, L"*", L"The 'application' setting of the downloader " + notAName},
        {&DeploymentSettings::application, L"a?", L"The 'application' setting of the downloader " + notAName},
        {&DeploymentSettings::application, L"..", L"The 'application' setting of the downloader " + notAName},
        {&DeploymentSettings::application, L"x\\..\\y",
         L"The 'application' setting of the downloader " + notAName},
        {&DeploymentSettings::id, L"a/b", L"The 'id' setting of the downloader " + notAName},
        {&DeploymentSettings::version, L"1.0.", L"The 'version' setting of the downloader " + notAName},
        {&DeploymentSettings::version, L" 1.0", L"The 'version' setting of the downloader " + notAName},
        {&DeploymentSettings::version, L"C:1", L"The 'version' setting of the downloader " + notAName},
        {&DeploymentSettings::version, L"1\t0", L"The 'version' setting of the downloader " + notAName},
    };
    for (const Case& c : cases) {
        DeploymentSettings s = good;
        s.*c.member = c.value;
        const std::wstring problem = folder_settings_problem(s);
        // rfind with position 0 matches only at the start, so this checks that the message begins
        // with the expected text and lets the rest vary.
        EXPECT_EQ(problem.rfind(c.expected, 0), 0u) << narrow(c.value) << ": " << narrow(problem);
    }
}

TEST(BuildAlternativeUrls, Table) {
    // Rules shown by these rows: no mirror URL unless the enabled flag is "true" in any letter
    // case and the prefix is non-empty. Additional URLs are split on ';', trimmed, and blank parts
    // dropped. The stamp is always day 01. A period of "month", in any case, keeps the month,
    // while any other word, or none, uses January. A leading dot on the domain is not doubled, and
    // an empty domain adds no dot. Outer slashes and backslashes are stripped from the path, but a
    // '/' always follows the host.
    const UrlCase cases[] = {
        {L"nothing configured", L"", L"", L"", L"", L"", L"", 2024, 3, 17, {}},
        {L"mirror off", L"", L"false", L"P", L"/X/", L"month", L"D", 2024, 3, 17, {}},
        {L"mirror on without prefix", L"", L"TRUE", L"<Empty>", L"/X/", L"month", L"D", 2024, 3, 17, {}},
        {L"mirror on, empty prefix", L"", L"true", L"", L"/X/", L"month", L"D", 2024, 3, 17, {}},
        {L"mirror flag not true", L"", L"yes", L"P", L"/X/", L"month", L"D", 2024, 3, 17, {}},
        {L"additional: trimmed, blank part dropped",
         L" https://a.example/ ;   ; https://c.example/ ",
         L"",
         L"",
         L"",
         L"",
         L"",
         2024,
         3,
         17,
         {L"https://a.example/", L"https://c.example/"}},
        {L"additional: runs of separators",
         L";;https://a.example/;;",
         L"",
         L"",
         L"",
         L"",
         L"",
         2024,
         3,
         17,
         {L"https://a.example/"}},
        {L"additional: <EMPTY>", L"<EMPTY>", L"", L"", L"", L"", L"", 2024, 3, 17, {}},
        {L"additional: <Empty>", L"<Empty>", L"", L"", L"", L"", L"", 2024, 3, 17, {}},
        {L"worked composition",
         L"",
         L"true",
         L"P",
         L"/X/",
         L"month",
         L"D",
         2024,
         3,
         17,
         {L"http://P01mar2024.D/X", L"https://P01mar2024.D/X"}},
        {L"period word in capitals",
         L"",
         L"TRUE",
         L"P",
         L"X",
         L"MONTH",
         L"D",
         2023,
         12,
         31,
         {L"http://P01dec2023.D/X", L"https://P01dec2023.D/X"}},
        {L"other period, first day",
         L"",
         L"true",
         L"P",
         L"X",
         L"year",
         L"D",
         2025,
         1,
         1,
         {L"http://P01jan2025.D/X", L"https://P01jan2025.D/X"}},
        {L"other period, mid year",
         L"",
         L"true",
         L"P",
         L"X",
         L"year",
         L"D",
         2025,
         7,
         15,
         {L"http://P01jan2025.D/X", L"https://P01jan2025.D/X"}},
        {L"other period, last day",
         L"",
         L"true",
         L"P",
         L"X",
         L"week",
         L"D",
         2025,
         12,
         31,
         {L"http://P01jan2025.D/X", L"https://P01jan2025.D/X"}},
        {L"empty period",
         L"",
         L"true",
         L"P",
         L"X",
         L"",
         L"D",
         2025,
         5,
         9,
         {L"http://P01jan2025.D/X", L"https://P01jan2025.D/X"}},
        {L"month of May",
         L"",
         L"true",
         L"P",
         L"X",
         L"month",
         L"D",
         2025,
         5,
         9,
         {L"http://P01may2025.D/X", L"https://P01may2025.D/X"}},
        {L"domain with its own dot",
         L"",
         L"true",
         L"dl",
         L"X",
         L"month",
         L".example.net",
         2024,
         9,
         2,
         {L"http://dl01sep2024.example.net/X", L"https://dl01sep2024.example.net/X"}},
        {L"empty domain",
         L"",
         L"true",
         L"dl",
         L"X",
         L"month",
         L"",
         2024,
         9,
         2,
         {L"http://dl01sep2024/X", L"https://dl01sep2024/X"}},
        {L"<EMPTY> domain",
         L"",
         L"true",
         L"dl",
         L"X",
         L"month",
         L"<EMPTY>",
         2024,
         9,
         2,
         {L"http://dl01sep2024/X", L"https://dl01sep2024/X"}},
        {L"path of slashes only",
         L"",
         L"true",
         L"P",
         L"/\\//\\",
         L"month",
         L"D",
         2024,
         3,
         17,
         {L"http://P01mar2024.D/", L"https://P01mar2024.D/"}},
        {L"<Empty> path",
         L"",
         L"true",
         L"P",
         L"<empty>",
         L"month",
         L"D",
         2024,
         3,
         17,
         {L"http://P01mar2024.D/", L"https://P01mar2024.D/"}},
        {L"inner slashes stay",
         L"",
         L"true",
         L"P",
         L"\\\\a/b\\c\\",
         L"month",
         L"D",
         2024,
         3,
         17,
         {L"http://P01mar2024.D/a/b\\c", L"https://P01mar2024.D/a/b\\c"}},
        {L"additional before mirror",
         L"https://a.example/",
         L"true",
         L"P",
         L"X",
         L"month",
         L"D",
         2024,
         3,
         17,
         {L"https://a.example/", L"http://P01mar2024.D/X", L"https://P01mar2024.D/X"}},
    };
    // Each case starts from a fresh DeploymentSettings, so fields left unset keep their default
    // values.
    for (const auto& c : cases) {
        DeploymentSettings s;
        s.additionalInstallationUrls = c.additional;
        s.datedMirrorEnabled = c.enabled;
        s.datedMirrorPrefix = c.prefix;
        s.datedMirrorPath = c.path;
        s.datedMirrorPeriod = c.period;
        s.datedMirrorDomain = c.domain;
        // The hour is fixed at 12 and does not appear in any expected URL.
        SYSTEMTIME now{c.year, c.month, 0, c.day, 12, 0, 0, 0};
        EXPECT_EQ(BuildAlternativeUrls(s, now), c.expected) << narrow(c.name);
    }
}

// The overload with no time argument must stamp the current UTC date, which is the clock
// GetSystemTime reads.
TEST(BuildAlternativeUrls, StampsWithTodaysUtcDate) {
    DeploymentSettings s;
    s.datedMirrorEnabled = L"true";
    s.datedMirrorPrefix = L"dl";
    s.datedMirrorPeriod = L"month";
    // Reading the clock just before and just after the call brackets the moment the function
    // itself read it.
    SYSTEMTIME before{}, after{};
    GetSystemTime(&before);
    Urls urls = BuildAlternativeUrls(s);
    GetSystemTime(&after);
    // Around a month boundary either side may be the right one.
    EXPECT_TRUE(urls == BuildAlternativeUrls(s, before) || urls == BuildAlternativeUrls(s, after));
}

}  // namespace
