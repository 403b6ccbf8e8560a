/*
 * Checks how one command line turns into launch state and deployment settings. launch() splits the
 * text with CommandLine and runs ApplySwitches. Only when that returns EarlyExit::none does it
 * also run ApplyLaunchMode. It then copies every field those rules touch into an Outcome, which
 * the table compares by defaulted equality and prints on a mismatch. Outcome's defaults are what
 * an empty command line leaves, so each row names only the fields that change. The second test
 * varies the OS major version, with COM initialised on the thread, and checks that a taskbar list
 * object exists exactly when the state reports it available.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <optional>
#include <string>

#include "command_line.h"
#include "switches.h"
#include "text.h"

namespace {

// What one command line leaves in the launch state and the settings, after
// the switches and the updater-mode rule.
struct Outcome {
    // Each default equals what launch(L"") gives with administrator privileges and visible "true",
    // as the row {L"", {}} checks, so the designated initialisers in the table only list
    // differences.
    EarlyExit exit = EarlyExit::none;
    bool updaterMode = false;
    bool silentMode = false;
    bool runningAppsWarning = false;
    bool updaterService = false;
    int msiUiLevel = 0;
    DWORD updaterProcessId = 0;
    std::wstring afterReboot{};
    std::wstring updaterPath{};
    std::wstring sessionId{};
    std::wstring productFolder{};
    std::wstring updaterPipeName{};
    std::wstring applicationIdOverride{};
    std::wstring logPath{};
    bool relaunched = false;
    // visible and privileges are read from the settings rather than the state; their defaults
    // match launch()'s default arguments, so rows that leave them alone compare equal.
    std::wstring visible = L"true";
    std::wstring privileges = L"administrator";

    // The defaulted comparison covers every member, so a field added here but not copied in
    // launch() stays at its default on both sides and no row can catch a change to it.
    bool operator==(const Outcome&) const = default;
};

// Lets EXPECT_EQ print both outcomes on a mismatch; the enum class is cast to int, and wide
// strings go through narrow() because the stream is narrow.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "exit=" << static_cast<int>(o.exit) << " updater=" << o.updaterMode
               << " silent=" << o.silentMode << " warning=" << o.runningAppsWarning
               << " service=" << o.updaterService << " msi=" << o.msiUiLevel << " pid=" << o.updaterProcessId
               << " afterReboot=" << narrow(o.afterReboot) << " updaterPath=" << narrow(o.updaterPath)
               << " sid=" << narrow(o.sessionId) << " productDir=" << narrow(o.productFolder)
               << " pipe=" << narrow(o.updaterPipeName) << " appid=" << narrow(o.applicationIdOverride)
               << " log=" << narrow(o.logPath) << " relaunched=" << o.relaunched
               << " visible=" << narrow(o.visible) << " privileges=" << narrow(o.privileges);
}

// Builds a fresh CommandLine, LaunchState and DeploymentSettings on each call, so no row sees
// another's results; privileges and visible are the settings as they stand before any switch is
// applied.
Outcome launch(const std::wstring& arguments, const wchar_t* privileges = L"administrator",
               const wchar_t* visible = L"true") {
    CommandLine commandLine;
    commandLine.split(arguments);
    LaunchState state;
    // Version 5 is below the 6 at which the second test shows a taskbar appearing, so
    // ApplyLaunchMode creates no COM object here that would need releasing, and this test needs no
    // COM apartment.
    state.osMajorVersion = 5;  // no taskbar: this table is about the pure rules
    DeploymentSettings settings;
    // Some rows depend on the prior value: with visible "false", /visible=true leaves it "false",
    // and /runasadministrator=true raises only a privileges value of "user" (in any case), leaving
    // "Administrator" as it is.
    settings.privileges = privileges;
    settings.visible = visible;
    Outcome o;
    o.exit = ApplySwitches(commandLine, state, settings);
    // An early exit skips the updater-mode rule, and help also stops ApplySwitches before other
    // switches. So "/productdir=d /pipename=abc /updaterpath=u /?" expects no updater mode, no
    // paths and visible "true".
    if (o.exit == EarlyExit::none) ApplyLaunchMode(state, settings);
    o.updaterMode = state.updaterMode;
    o.silentMode = state.silentMode;
    o.runningAppsWarning = state.runningAppsWarning;
    o.updaterService = state.updaterService;
    o.msiUiLevel = state.msiUiLevel;
    o.updaterProcessId = state.updaterProcessId;
    o.afterReboot = state.afterReboot;
    o.updaterPath = state.updaterPath;
    o.sessionId = state.sessionId;
    o.productFolder = state.productFolder;
    o.updaterPipeName = state.updaterPipeName;
    o.applicationIdOverride = state.applicationIdOverride;
    o.logPath = state.logPath;
    o.relaunched = state.relaunched;
    // Read back from the settings, where both the switches and the updater-mode rule write: a full
    // updater triple turns visible into "false".
    o.visible = settings.visible;
    o.privileges = settings.privileges;
    return o;
}

// One row of the table; the last two fields default to launch()'s own defaults, so most rows give
// only the arguments and the expected outcome.
struct Case {
    const wchar_t* arguments;
    Outcome expected;
    const wchar_t* privileges = L"administrator";  // settings before the switches
    const wchar_t* visible = L"true";
};

TEST(Switches, ModesAndValues) {
    // /pipename=abc is stored as the full local pipe path, so the expected name is built once here
    // for every row that sets the pipe.
    const std::wstring pipeAbc = L"\\\\.\\pipe\\abc";
    // Switch names and the true/false/on keywords match in any case; other spellings leave the
    // field alone. Updater mode needs productdir, a non-empty pipename and updaterpath, and then
    // forces visible "false". A "/" inside a value ends it, so C:/x/u.exe keeps "C:". Unquoted
    // values keep spaces, and surrounding quotes are stripped. Numbers reject letters, empty text
    // and values past DWORD (99999999999 > 4294967295). The first /msiuilevel wins.
    const Case cases[] = {
        // interactive
        {L"", {}},
        // hidden
        {L"/visible=false", {.visible = L"false"}},
        {L"/VISIBLE=False", {.visible = L"false"}},
        {L"/visible=no", {}},
        {L"/visible", {}},
        {L"/visible=true", {.visible = L"false"}, L"administrator", L"false"},
        // silent
        {L"/SilentMode=TRUE", {.silentMode = true}},
        {L"/silentmode=true", {.silentMode = true}},
        {L"/silentmode true", {}},
        {L"/silentmode=yes", {}},
        // updater
        {L"/productdir=C:\\Program Files\\Product /pipename=abc /updaterpath=C:\\u.exe",
         {.updaterMode = true,
          .updaterPath = L"C:\\u.exe",
          .productFolder = L"C:\\Program Files\\Product",
          .updaterPipeName = pipeAbc,
          .visible = L"false"}},
        {L"/showrunningappwarning=true /updaterpid=4321 /sid=S-1-5-18 /appid=app /updaterservice=On "
         L"/productdir=d /pipename=abc /updaterpath=u",
         {.updaterMode = true,
          .updaterService = true,
          .updaterProcessId = 4321,
          .updaterPath = L"u",
          .sessionId = L"S-1-5-18",
          .productFolder = L"d",
          .updaterPipeName = pipeAbc,
          .applicationIdOverride = L"app",
          .visible = L"false"}},
        {L"/pipename= /productdir=C:\\p /updaterpath=C:\\u.exe",
         {.updaterPath = L"C:\\u.exe", .productFolder = L"C:\\p"}},
        {L"/pipename=\"\" /productdir=C:\\p /updaterpath=C:\\u.exe",
         {.updaterPath = L"C:\\u.exe", .productFolder = L"C:\\p"}},
        {L"/pipename=abc /productdir=d", {.productFolder = L"d", .updaterPipeName = pipeAbc}},
        {L"/updaterpath=C:/x/u.exe /pipename=abc /productdir=d",
         {.updaterMode = true,
          .updaterPath = L"C:",
          .productFolder = L"d",
          .updaterPipeName = pipeAbc,
          .visible = L"false"}},
        // the flags and values one by one
        {L"/showrunningappwarning=TRUE", {.runningAppsWarning = true}},
        {L"/showrunningappwarning=1", {}},
        {L"/updaterservice=on", {.updaterService = true}},
        {L"/updaterservice=true", {}},
        {L"/afterreboot=C:\\ProgramData\\Cache 1", {.afterReboot = L"C:\\ProgramData\\Cache 1"}},
        {L"/updaterpid=1234", {.updaterProcessId = 1234}},
        {L"/updaterpid=abc", {}},
        {L"/updaterpid=", {}},
        {L"/updaterpid=99999999999", {}},
        {L"/msiuilevel=3 /msiuilevel=5", {.msiUiLevel = 3}},
        {L"/msiuilevel=abc", {}},
        {L"/msiuilevel=", {}},
        {L"/appid=a /5=x", {.applicationIdOverride = L"a"}},
        {L"/sid=\"S-1-5-18\"", {.sessionId = L"S-1-5-18"}},
        // the diagnostic log: a path with spaces needs no quotes, a "/" ends it
        {L"/log=C:\\My Logs\\setup.log", {.logPath = L"C:\\My Logs\\setup.log"}},
        {L"/LOG=\"C:\\Temp\\setup.log\" /silentmode=true",
         {.silentMode = true, .logPath = L"C:\\Temp\\setup.log"}},
        {L"/log=C:/Temp/setup.log", {.logPath = L"C:"}},
        {L"/log", {}},
        {L"/log=setup.log /?", {.exit = EarlyExit::help}},
        // the mark of a copy started through "runas"
        {L"/relaunched", {.relaunched = true}},
        {L"/visible=false /RELAUNCHED", {.relaunched = true, .visible = L"false"}},
        {L"/relaunchedx", {}},
        {L"/afterReboot=\"C:\\Cache 1\" /relaunched", {.afterReboot = L"C:\\Cache 1", .relaunched = true}},
        // privileges: only "user" is raised, only by "true"
        {L"/runasadministrator=true", {.privileges = L"administrator"}, L"user"},
        {L"/RunAsAdministrator=TRUE", {.privileges = L"administrator"}, L"USER"},
        {L"/runasadministrator=false", {.privileges = L"user"}, L"user"},
        {L"/runasadministrator", {.privileges = L"user"}, L"user"},
        {L"", {.privileges = L"user"}, L"user"},
        {L"/runasadministrator=true", {.privileges = L"Administrator"}, L"Administrator"},
        // help ends before any other switch is looked at
        {L"/?", {.exit = EarlyExit::help}},
        {L"/h", {.exit = EarlyExit::help}},
        {L"/H", {.exit = EarlyExit::help}},
        {L"/HELP", {.exit = EarlyExit::help}},
        {L"/silentmode=true /visible=false /?", {.exit = EarlyExit::help}},
        {L"/runasadministrator=true /help", {.exit = EarlyExit::help, .privileges = L"user"}, L"user"},
        {L"/productdir=d /pipename=abc /updaterpath=u /?", {.exit = EarlyExit::help}},
        // the diagnostic pair ends after the switches were applied
        {L"/debugdirectory=C:\\x /debugversion=1", {.exit = EarlyExit::diagnostic}},
        {L"/DebugVersion=2 /debugdirectory=d /silentmode=true",
         {.exit = EarlyExit::diagnostic, .silentMode = true}},
        {L"/debugdirectory=a", {}},
        {L"/debugdirectory /debugversion=b", {}},
        {L"/debugdirectory=a /debugversion=b /?", {.exit = EarlyExit::help}},
    };
    // All rows run inside one test, so each failure message carries the arguments and the starting
    // settings to tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(launch(c.arguments, c.privileges, c.visible), c.expected)
            << narrow(c.arguments) << " | privileges=" << narrow(c.privileges)
            << " visible=" << narrow(c.visible);
}

// The taskbar list backs taskbar progress from Vista on, never in updater mode.
TEST(LaunchMode, TaskbarOutsideUpdaterModeFromVista) {
    // ApplyLaunchMode obtains the taskbar list through COM, so the thread needs an apartment
    // before any case runs.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    struct TaskbarCase {
        DWORD osMajor;
        const wchar_t* arguments;
        bool available;
    };
    // Major versions 6 and 10 give a taskbar, with or without silent mode; 5 does not, and neither
    // does 10 once the three updater switches turn on updater mode.
    const TaskbarCase cases[] = {
        {6, L"", true},
        {10, L"/silentmode=true", true},
        {5, L"", false},
        {10, L"/updaterpath=u /pipename=p /productdir=d", false},
    };
    for (const auto& c : cases) {
        CommandLine commandLine;
        commandLine.split(c.arguments);
        LaunchState state;
        state.osMajorVersion = c.osMajor;
        DeploymentSettings settings;
        // None of these command lines holds help or diagnostic switches; any other exit would skip
        // ApplyLaunchMode and leave the taskbar checks meaningless.
        ASSERT_EQ(ApplySwitches(commandLine, state, settings), EarlyExit::none);
        ApplyLaunchMode(state, settings);
        EXPECT_EQ(state.taskbarAvailable, c.available) << c.osMajor << " " << narrow(c.arguments);
        // Checks the pointer as well as the flag, so a case fails if the two disagree.
        EXPECT_EQ(state.taskbar != nullptr, c.available) << c.osMajor << " " << narrow(c.arguments);
        // The state holds the reference ApplyLaunchMode obtained; releasing it here, before
        // CoUninitialize, leaves no COM object alive.
        if (state.taskbar) state.taskbar->Release();
    }
    CoUninitialize();
}

}  // namespace
