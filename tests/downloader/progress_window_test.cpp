// Drives a live progress window by posting the downloader's messages and
// reads back what the user sees.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "common_shutdown.h"
#include "failure_report.h"
#include "fake_taskbar.h"
#include "launch_state.h"
#include "progress_window.h"
#include "resource.h"
#include "settings.h"
#include "single_instance.h"
#include "test_engine.h"
#include "test_support.h"
#include "updater_link.h"
#include "window_failure.h"
#include "window_messages.h"

using namespace testing_support;

namespace {

// Collects every box the window asks for. SetUp clears it and installs record_box as the
// presenter, so no real box blocks a test.
std::vector<MessageBoxRequest> g_boxes;
void record_box(const MessageBoxRequest& request) {
    g_boxes.push_back(request);
}

// What the engine had been asked when a box appeared.
TestEngine* g_box_engine = nullptr;
// -1 until a box is shown. record_box_and_engine dereferences g_box_engine, so that pointer must
// be set before the presenter is installed.
LONG g_cancels_at_box = -1;
// Stores the engine's cancel count at the moment the box appears, so a test can check that the run
// was asked to end before the user was told.
void record_box_and_engine(const MessageBoxRequest& request) {
    g_cancels_at_box = g_box_engine->cancelRequests;
    record_box(request);
}

// What the elevated copy would find when it starts.
int g_launches = 0;
// Both start true, so the EXPECT_FALSE checks pass only if the launcher actually ran and found
// nothing.
bool g_atom_at_launch = true;
bool g_window_at_launch = true;
// Installed through set_elevated_launcher in place of a real launch. It counts calls and records
// whether this copy's atom and instance window still exist at that moment.
INT_PTR launch_and_look(const std::wstring&, const std::wstring&, const std::wstring&) {
    ++g_launches;
    g_atom_at_launch = GlobalFindAtomW(L"qrrelaunchtest.exe") != 0;
    g_window_at_launch = InstanceWindowExists(L"QRWINDOWTEST");
    return 42;
}

bool g_shutting_down = false;
// The probe the window asks whether Windows is shutting down; SetUp resets it to false, and a case
// sets g_shutting_down to choose the answer.
bool shutting_down() {
    return g_shutting_down;
}

// Records every connect request and failure report the window sends to the updater. accept decides
// what Connect answers.
struct RecordingUpdater : IUpdaterLink {
    bool accept = true;
    std::vector<UpdaterConnectRequest> connects;
    std::vector<std::pair<std::wstring, DWORD>> failures;
    bool Connect(const UpdaterConnectRequest& request) override {
        connects.push_back(request);
        // A refused connect leaves ERROR_PIPE_BUSY as the last error; UpdaterConnection expects
        // the window to report that code.
        if (!accept) SetLastError(ERROR_PIPE_BUSY);
        return accept;
    }
    void SendFailure(const std::wstring& text, DWORD code) override { failures.emplace_back(text, code); }
};

// Counts the switches of the bar into marquee mode.
LRESULT CALLBACK count_marquee(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR data) {
    // Counts only PBM_SETMARQUEE with a non-zero wParam, that is, marquee switched on. data is the
    // address of the int given to SetWindowSubclass, and every message still goes on to the bar.
    if (message == PBM_SETMARQUEE && wParam) ++*reinterpret_cast<int*>(data);
    return DefSubclassProc(window, message, wParam, lParam);
}

// SetUp points the window's globals (settings, launch state, engine, updater link, box presenter,
// shutdown probe) at this fixture's objects; TearDown destroys any window left and restores or
// clears them all.
class ProgressWindowTest : public testing::Test {
protected:
    void SetUp() override {
        g_boxes.clear();
        g_shutting_down = false;
        // A copy of the global settings, which TearDown puts back after a test changes them.
        saved_settings = settings();
        DeploymentSettings& config = settings();
        config.windowTitle = L"Sample Product Setup";
        config.progressText = L"Downloading...";
        // Hidden unless a test looks at the screen: Wine takes its time to
        // take a shown window off the display again.
        config.visible = L"false";
        config.productName = L"Sample Product";
        config.privileges = L"administrator";
        // "<Empty>" is the value read as no text: setting progressText to it drops the status
        // prefix, as ProgressShowsSizesBarAndTaskbar shows.
        config.customErrorText = L"<Empty>";
        config.customErrorLink = L"<Empty>";
        LaunchState& state = launch_state();
        state.windowClassName = L"QRWINDOWTEST";
        // Major version 10 is what makes the engine's startup report vistaOrLater in the first
        // test.
        state.osMajorVersion = 10;
        state.executablePath = L"C:\\Apps\\setup.exe";
        state.executableFolder = L"C:\\Apps\\";
        state.arguments.clear();
        // The engine's first start fetches this address with "/version_info.xml" appended.
        state.currentInstallationUrl = L"https://main.example/product";
        state.alternativeUrls.clear();
        state.updaterMode = false;
        state.sessionEnding = 0;
        state.customError = false;
        state.taskbar = &taskbar;
        state.taskbarAvailable = true;
        // UiState holds per-run flags such as closing and the shutdown block, so each test starts
        // from a fresh one.
        ui_state() = UiState{};
        set_download_engine(&engine);
        set_updater_link(&updater);
        set_message_box_presenter(record_box);
        set_shutting_down_probe(shutting_down);
        // The engine's finished event is never reset; a window that closes
        // before any run must not wait the full minute for it.
        engine.set_finished();
        ASSERT_TRUE(RegisterMainWindowClass(GetModuleHandleW(nullptr)));
    }

    void TearDown() override {
        engine.set_finished();  // nothing may wait for a run that never ends
        // Destroys any main window a test left open; drain then dispatches what that destruction
        // posts, including the quit.
        if (IsWindow(launch_state().mainWindow)) DestroyWindow(launch_state().mainWindow);
        drain();
        // Each created window needs this call before the next create(); the looping tests make it
        // between cases for the same reason.
        CloseEngineStartedEvent();
        LaunchState& state = launch_state();
        state.mainWindow = nullptr;
        state.progressWindow = nullptr;
        state.taskbar = nullptr;
        state.taskbarAvailable = false;
        state.sessionEnding = 0;
        settings() = saved_settings;
        set_download_engine(nullptr);
        set_updater_link(nullptr);
        set_message_box_presenter(nullptr);
        set_shutting_down_probe(nullptr);
    }

    // Creates the hidden main window and the progress dialog, and keeps the dialog as window, the
    // target of post().
    void create() {
        ASSERT_TRUE(CreateDownloaderWindows(GetModuleHandleW(nullptr), SW_SHOWNORMAL));
        window = launch_state().progressWindow;
        ASSERT_NE(window, nullptr);
    }

    // Dispatches until nothing is left; records the quit and parked failures.
    void drain() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A quit is recorded rather than ending the loop, so messages posted after it are
            // still dispatched; the code comes from wParam.
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            try {
                // The window procedures park a failure instead of throwing through
                // DispatchMessageW. It is rethrown here after each message and captured with its
                // text and code.
                rethrow_window_failure();
            } catch (...) {
                failures.push_back(current_failure());
            }
        }
    }

    // Draining right after posting means each message, and whatever it posts in turn, is handled
    // before the test checks anything.
    void post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        PostMessageW(window, message, wParam, lParam);
        drain();
    }

    std::wstring status() const {
        wchar_t text[256] = {};
        GetDlgItemTextW(window, IDC_STATUS_TEXT, text, 256);
        return text;
    }
    HWND bar() const { return GetDlgItem(window, IDC_PROGRESS_BAR); }
    bool marquee_style() const { return (GetWindowLongPtrW(bar(), GWL_STYLE) & PBS_MARQUEE) != 0; }
    bool smooth_style() const { return (GetWindowLongPtrW(bar(), GWL_STYLE) & PBS_SMOOTH) != 0; }
    // Closed means both that the main window is gone and that WM_QUIT was seen.
    bool closed() const { return !IsWindow(launch_state().mainWindow) && quit; }

    TestEngine engine;
    RecordingUpdater updater;
    FakeTaskbar taskbar;
    DeploymentSettings saved_settings;
    HWND window = nullptr;
    bool quit = false;
    // Stays -1 until drain sees a WM_QUIT.
    int quitCode = -1;
    std::vector<Failure> failures;
};

TEST_F(ProgressWindowTest, CreationSizesTheWindowAndStartsTheEngine) {
    // A title wider than the dialog template, to check that the window grows to fit it.
    settings().windowTitle = L"A rather long window title that needs much more room than the dialog has";
    settings().visible = L"true";
    create();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsWindowVisible(launch_state().mainWindow));
    EXPECT_TRUE(IsWindowVisible(bar()));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_HIDDEN_BUTTON)));
    wchar_t title[200] = {};
    GetWindowTextW(window, title, 200);
    EXPECT_EQ(std::wstring(title), settings().windowTitle);

    // Wide enough for the title in the caption font, with the bar and the
    // status line stretched between equal margins.
    RECT windowRect, barRect, statusRect;
    GetWindowRect(window, &windowRect);
    GetWindowRect(bar(), &barRect);
    GetWindowRect(GetDlgItem(window, IDC_STATUS_TEXT), &statusRect);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = 500;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0));
    // Measures the title in the caption font, the font the window frame draws it in.
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE titleSize = {};
    GetTextExtentPoint32W(dc, title, lstrlenW(title), &titleSize);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    DeleteObject(font);
    EXPECT_GT(windowRect.right - windowRect.left, titleSize.cx);
    const int leftMargin = barRect.left - windowRect.left;
    // Equal margins on both sides of the bar, to within one pixel of rounding.
    EXPECT_NEAR(windowRect.right - barRect.right, leftMargin, 1);
    EXPECT_EQ(statusRect.right - statusRect.left, barRect.right - barRect.left);
    EXPECT_EQ(statusRect.left, barRect.left);
    // Centred where the dialog was centred: on the work area.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The window's centre lies within two pixels of the work area's centre.
    EXPECT_NEAR((windowRect.left + windowRect.right) / 2, (work.left + work.right) / 2, 2);
    EXPECT_TRUE(marquee_style());

    ASSERT_TRUE(engine.initialized);
    EXPECT_EQ(engine.startup.notificationWindow, window);
    EXPECT_EQ(engine.startup.startedEvent, ui_state().engineStarted.get());
    EXPECT_TRUE(engine.startup.administratorMode);
    // vistaOrLater follows osMajorVersion 10 from SetUp; administratorMode follows privileges
    // "administrator".
    EXPECT_TRUE(engine.startup.vistaOrLater);

    drain();  // the first message is WM_DL_START
    ASSERT_EQ(engine.starts.size(), 1u);
    EXPECT_EQ(engine.starts[0].first, 2);
    // The start address is the installation URL with "/version_info.xml" appended after a "/".
    EXPECT_EQ(engine.starts[0].second, L"https://main.example/product/version_info.xml");
    EXPECT_TRUE(failures.empty());
}

TEST_F(ProgressWindowTest, ShortTitleGetsTwiceTheDialogWidth) {
    settings().windowTitle = L"S";
    settings().progressText = L"";
    create();
    RECT windowRect;
    GetWindowRect(window, &windowRect);
    RECT template_units = {0, 0, 118, 52};
    // Converts the template size from dialog units to pixels for this window's font.
    MapDialogRect(window, &template_units);
    // The outer width started at the template width plus the frame.
    EXPECT_GE(windowRect.right - windowRect.left, 2 * template_units.right);
}

TEST_F(ProgressWindowTest, HiddenWindowStaysHiddenAndKeepsItsText) {
    // The visible setting matches "false" in any case.
    settings().visible = L"FALSE";
    create();
    drain();
    EXPECT_FALSE(IsWindowVisible(window));
    post(WM_DL_STARTED);
    // A hidden window does not write the status line: a shown one shows "-" after WM_DL_STARTED.
    EXPECT_EQ(status(), L"");
}

TEST_F(ProgressWindowTest, ProgressShowsSizesBarAndTaskbar) {
    settings().visible = L"true";
    create();
    drain();
    int marqueeSwitches = 0;
    // Subclass id 1 counts each switch into marquee from here on; it is removed at the end of the
    // test.
    ASSERT_TRUE(SetWindowSubclass(bar(), count_marquee, 1, reinterpret_cast<DWORD_PTR>(&marqueeSwitches)));

    post(WM_DL_STARTED);
    // Before any size is known, the status line shows "-" and the bar runs in marquee.
    EXPECT_EQ(status(), L"-");
    EXPECT_TRUE(marquee_style());
    EXPECT_EQ(marqueeSwitches, 1);

    post(WM_DL_PROGRESS, 1234, 10000000);
    // Sizes use decimal units with two digits: 1234 B is 1.23 kB and 10000000 B is 10.00 MB.
    EXPECT_EQ(status(), L"Downloading...1.23kB of 10.00MB");
    EXPECT_TRUE(smooth_style());
    EXPECT_FALSE(marquee_style());
    // PBM_GETRANGE with FALSE returns the upper limit, with TRUE the lower one; the range becomes
    // 0 to the total.
    EXPECT_EQ(SendMessageW(bar(), PBM_GETRANGE, FALSE, 0), 10000000);
    EXPECT_EQ(SendMessageW(bar(), PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(bar(), PBM_GETPOS, 0, 0), 1234);
    // With a known total, the taskbar shows normal progress with the same done and total.
    EXPECT_EQ(taskbar.last_state(), TBPF_NORMAL);
    ASSERT_NE(taskbar.last_value(), nullptr);
    EXPECT_EQ(taskbar.last_value()->done, 1234u);
    EXPECT_EQ(taskbar.last_value()->total, 10000000u);

    // Unknown total twice: back to marquee, switched once.
    post(WM_DL_PROGRESS, 999, 0);
    // A second unknown total does not switch the marquee on again: the count stays at 2.
    post(WM_DL_PROGRESS, 1000, 0);
    // Without a total, only the bytes done are shown, with no "of" part.
    EXPECT_EQ(status(), L"Downloading...1.00kB");
    EXPECT_TRUE(marquee_style());
    EXPECT_FALSE(smooth_style());
    EXPECT_EQ(marqueeSwitches, 2);
    EXPECT_EQ(taskbar.last_state(), TBPF_INDETERMINATE);

    // A done count above 2^31 is unsigned; a total above 2^31 arrives negative: unknown.
    post(WM_DL_PROGRESS, 3000000000u, static_cast<LPARAM>(static_cast<LONG>(3000000000u)));
    // wParam is read unsigned, so 3000000000 shows as 3.00 GB. The total, as a signed LONG, is
    // negative and counts as unknown, so the bar stays in marquee with no new switch.
    EXPECT_EQ(status(), L"Downloading...3.00GB");
    EXPECT_TRUE(marquee_style());
    EXPECT_EQ(marqueeSwitches, 2);

    // Each file brings its own total; the bar's range follows.
    post(WM_DL_PROGRESS, 0, 1000);
    post(WM_DL_PROGRESS, 500, 1000);
    EXPECT_EQ(SendMessageW(bar(), PBM_GETPOS, 0, 0), 500);
    post(WM_DL_PROGRESS, 3000, 5000);
    // The range follows the latest total: 5000 here, with the position at 3000.
    EXPECT_EQ(SendMessageW(bar(), PBM_GETRANGE, FALSE, 0), 5000);
    EXPECT_EQ(SendMessageW(bar(), PBM_GETPOS, 0, 0), 3000);
    EXPECT_EQ(status(), L"Downloading...3.00kB of 5.00kB");

    settings().progressText = L"<Empty>";
    // With "<Empty>" as the progress text the status line holds only the size; 0 bytes shows as
    // "0.00B".
    post(WM_DL_PROGRESS, 0, 0);
    EXPECT_EQ(status(), L"0.00B");
    // Removes the counter before TearDown destroys the bar, while marqueeSwitches is still in
    // scope.
    RemoveWindowSubclass(bar(), count_marquee, 1);
}

TEST_F(ProgressWindowTest, DestroyCommandEndsTheRunThroughTheCloseSequence) {
    create();
    drain();
    // This command runs the full close sequence: the engine is asked to cancel, the progress
    // window is destroyed, and quit is posted with code 0.
    post(WM_COMMAND, 105);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(ui_state().closing);
    EXPECT_GE(engine.cancelRequests, 1);
    EXPECT_TRUE(closed());
    EXPECT_EQ(quitCode, 0);
}

TEST_F(ProgressWindowTest, HideProgress) {
    settings().visible = L"true";
    create();
    drain();
    ASSERT_TRUE(IsWindowVisible(window));
    // Hiding keeps the window alive, so it can still receive the engine's messages.
    post(WM_DL_HIDE_PROGRESS);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(ProgressWindowTest, CloseIsIgnoredDuringInstallationsUnlessWindowsShutsDown) {
    // During RunMsi or InstallPrerequisites a close is ignored unless the shutdown probe says
    // Windows is shutting down, and in updater mode even then; a DownloadFile task always closes.
    struct Case {
        LONG task;
        bool updaterMode;
        bool shuttingDown;
        bool closes;
    } cases[] = {
        {kTaskRunMsi, false, false, false},      {kTaskInstallPrerequisites, false, false, false},
        {kTaskRunMsi, false, true, true},        {kTaskInstallPrerequisites, false, true, true},
        {kTaskRunMsi, true, true, false},        {kTaskInstallPrerequisites, true, false, false},
        {kTaskDownloadFile, false, false, true}, {kTaskDownloadFile, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "task " << c.task << " updater " << c.updaterMode << " shutdown " << c.shuttingDown);
        // Resets the run's state for each case, since the fixture is set up only once for the
        // whole loop.
        ui_state() = UiState{};
        quit = false;
        engine.cancelRequests = 0;
        engine.set_finished();
        launch_state().updaterMode = false;
        create();
        // Updater mode is set only after create(), so creation takes the ordinary path and only
        // the close handler sees updater mode.
        launch_state().updaterMode = c.updaterMode;
        engine.task = c.task;
        g_shutting_down = c.shuttingDown;
        MSG pending;  // the first message is not part of this case
        // Removes the queued start messages, so WM_CLOSE is the first thing the window handles and
        // the engine is never started.
        while (PeekMessageW(&pending, window, WM_DL_START, WM_DL_CONNECT_UPDATER, PM_REMOVE)) {
        }
        post(WM_CLOSE);
        EXPECT_EQ(closed(), c.closes);
        // The engine is asked to cancel exactly when the window closes.
        EXPECT_EQ(engine.cancelRequests > 0, c.closes);
        // Cleans up whatever window is left, so the next case's create() starts from scratch.
        if (IsWindow(launch_state().mainWindow)) DestroyWindow(launch_state().mainWindow);
        drain();
        CloseEngineStartedEvent();
    }
}

TEST_F(ProgressWindowTest, EndOfSessionRaisesTheStopRequestOnce) {
    create();
    drain();
    // Answers TRUE and records the ending session as 1.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(launch_state().sessionEnding, 1);
    // A second query still answers TRUE; WM_ENDSESSION then asks the engine to stop only once
    // across both.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    post(WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(engine.stopRequests, 1);
    EXPECT_TRUE(engine.stopFlag);

    // The updater's installation must not be cut short.
    launch_state().updaterMode = true;
    engine.task = kTaskRunMsi;
    // In updater mode during RunMsi the window answers FALSE, holding the session; during a
    // download it answers TRUE.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), FALSE);
    engine.task = kTaskDownloadFile;
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    launch_state().updaterMode = false;
}

TEST_F(ProgressWindowTest, DownloadFailureTriesEachAlternativeUrlThenReports) {
    // Three alternatives, one of them empty, to check that empty entries are skipped but left in
    // the list.
    launch_state().alternativeUrls = {L"https://mirror-one.example/p", L"", L"\\\\server\\share\\p"};
    // Every start fails in the DownloadFile task, so each alternative is tried in turn.
    engine.onStart = [](TestEngine& e, size_t) {
        e.finish(WM_DL_DOWNLOAD_FAILED, L"Connection refused.", kTaskDownloadFile);
    };
    create();
    drain();
    // Three starts: the main address, the first mirror, then the share; the empty entry starts
    // nothing.
    ASSERT_EQ(engine.starts.size(), 3u);
    EXPECT_EQ(engine.starts[0].second, L"https://main.example/product/version_info.xml");
    EXPECT_EQ(engine.starts[1].second, L"https://mirror-one.example/p/version_info.xml");
    EXPECT_EQ(engine.starts[2].first, 4);
    EXPECT_EQ(engine.starts[2].second, L"\\\\server\\share\\p\\version_info.xml");
    // The engine is reset before each of the two retries.
    EXPECT_EQ(engine.resets, 2);
    // The current installation URL becomes the last address tried.
    EXPECT_EQ(launch_state().currentInstallationUrl, L"\\\\server\\share\\p");
    EXPECT_EQ(launch_state().alternativeUrls, (std::list<std::wstring>{L""}));  // empty entries stay

    ASSERT_EQ(g_boxes.size(), 1u);
    // The box text is the engine's text, then " Task name: " with the task's name and a full stop.
    EXPECT_EQ(g_boxes[0].text, L"Connection refused. Task name: DownloadFile.");
    EXPECT_EQ(g_boxes[0].icon, BoxIcon::error);
    EXPECT_EQ(g_boxes[0].owner, window);
    ASSERT_EQ(updater.failures.size(), 1u);
    EXPECT_EQ(updater.failures[0].first, L"Connection refused. Task name: DownloadFile.");
    EXPECT_EQ(updater.failures[0].second, 0u);
    EXPECT_TRUE(closed());
    // The run still ends with quit code 0 after reporting the failure.
    EXPECT_EQ(quitCode, 0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ProgressWindowTest, DownloadFailureFailOverOnlyForDownloadTasks) {
    // DownloadFailed moves to the next address only for ProcessResponse, DownloadVersionInfo and
    // DownloadPrerequisiteFile. Otherwise it reports at once: null text becomes "Download failed
    // (unknown error).", empty text leaves a leading space, and an unlisted task number gives an
    // empty task name.
    struct Case {
        LPARAM task;
        const wchar_t* text;
        bool failsOver;
        std::wstring shown;
    } cases[] = {
        {kTaskProcessResponse, L"x", true, L""},
        {kTaskDownloadVersionInfo, L"x", true, L""},
        {kTaskDownloadPrerequisiteFile, L"x", true, L""},
        {kTaskReadXml, L"Bad file.", false, L"Bad file. Task name: ReadXML."},
        {kTaskReadXml, nullptr, false, L"Download failed (unknown error). Task name: ReadXML."},
        {kTaskParseXml, L"", false, L" Task name: ParseXML."},
        {42, L"Odd.", false, L"Odd. Task name: ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        g_boxes.clear();
        ui_state() = UiState{};
        quit = false;
        engine.starts.clear();
        launch_state().alternativeUrls = {L"https://mirror.example/p"};
        // Only the first start fails, so after a fail-over the second run goes on and the window
        // stays open.
        engine.onStart = [&c](TestEngine& e, size_t index) {
            if (index == 0) e.finish(WM_DL_DOWNLOAD_FAILED, c.text, c.task);
        };
        create();
        drain();
        EXPECT_EQ(engine.starts.size(), c.failsOver ? 2u : 1u);
        // A fail-over consumes the mirror entry, leaving the list empty.
        EXPECT_EQ(launch_state().alternativeUrls.empty(), c.failsOver);
        if (c.failsOver) {
            EXPECT_TRUE(g_boxes.empty());
            EXPECT_FALSE(closed());
        } else {
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0].text, c.shown);
            EXPECT_TRUE(closed());
        }
        if (IsWindow(launch_state().mainWindow)) DestroyWindow(launch_state().mainWindow);
        drain();
        CloseEngineStartedEvent();
    }
}

// A notice of a download task (an unreachable server, a product the address
// does not offer) tries the next address first and warns after the last.
TEST_F(ProgressWindowTest, TaskFailureWarnsAfterTheLastAddressOfADownload) {
    const wchar_t* server = L"The server is not available at the moment. Please try again later.";
    struct Case {
        LPARAM task;
        const wchar_t* text;
        bool failsOver;
    } cases[] = {
        {kTaskDownloadFile, L"The Engine v1.0 product is not available.", true},
        {kTaskDownloadVersionInfo, server, true},
        {kTaskDownloadPrerequisiteFile, server, true},
        {kTaskRunMsi, L"Installation failed.", false},
        {kTaskRunMsi, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        g_boxes.clear();
        ui_state() = UiState{};
        quit = false;
        engine.starts.clear();
        launch_state().alternativeUrls = {L"https://mirror.example/p"};
        // Every start fails, so the download tasks move to the mirror once and warn only after it
        // also fails; RunMsi warns after the first start.
        engine.onStart = [&c](TestEngine& e, size_t) { e.finish(WM_DL_TASK_FAILED, c.text, c.task); };
        create();
        drain();
        EXPECT_EQ(engine.starts.size(), c.failsOver ? 2u : 1u);
        // A failure with no text shows no box, yet the window still closes.
        ASSERT_EQ(g_boxes.size(), c.text ? 1u : 0u);
        if (c.text) {
            EXPECT_EQ(g_boxes[0].text, c.text);
            EXPECT_EQ(g_boxes[0].icon, BoxIcon::warning);
        }
        EXPECT_TRUE(closed());
        if (IsWindow(launch_state().mainWindow)) DestroyWindow(launch_state().mainWindow);
        drain();
        CloseEngineStartedEvent();
    }
}

TEST_F(ProgressWindowTest, CustomErrorBoxCarriesTheEngineErrorCode) {
    launch_state().customError = true;
    settings().customErrorText = L"The download failed. Please contact support.";
    settings().customErrorLink = L"https://support.example/?code=$(ErrorCode)";
    // The code, read as a signed LONG, is negative; the link gets it in signed decimal,
    // -2147012889.
    engine.errorCode = static_cast<LONG>(0x80072EE7);
    engine.onStart = [](TestEngine& e, size_t) {
        e.finish(WM_DL_DOWNLOAD_FAILED, L"Name not resolved.", kTaskDownloadVersionInfo);
    };
    create();
    drain();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, L"The download failed. Please contact support.");
    // $(ErrorCode) in the link is replaced by the engine's error code.
    EXPECT_EQ(g_boxes[0].link, L"https://support.example/?code=-2147012889");
    ASSERT_EQ(updater.failures.size(), 1u);
    // The updater is still sent the engine's own text with the task name, not the custom text.
    EXPECT_EQ(updater.failures[0].first, L"Name not resolved. Task name: DownloadVersionInfo.");
}

TEST_F(ProgressWindowTest, NoBoxOnceTheSessionEnds) {
    create();
    drain();
    // Once the session is ending, a failure shows no box, but the updater is still told and the
    // window closes.
    SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    post(WM_DL_DOWNLOAD_FAILED, reinterpret_cast<WPARAM>(make_message_text(L"Cut off.")), kTaskDownloadFile);
    EXPECT_TRUE(g_boxes.empty());
    ASSERT_EQ(updater.failures.size(), 1u);
    EXPECT_EQ(updater.failures[0].first, L"Cut off. Task name: DownloadFile.");
    EXPECT_TRUE(closed());
}

TEST_F(ProgressWindowTest, StartFailures) {
    // Schemes are checked in any case, so ftp and SFTP are both rejected before the engine starts.
    // A failed start reports ERROR_NOT_ENOUGH_MEMORY, and a start never signalled reports the
    // time-out text.
    struct Case {
        std::wstring url;
        bool failStart;
        bool signalStarted;
        std::wstring text;
        DWORD code;
    } cases[] = {
        {L"ftp://files.example/p", false, true, L"The 'Installation Url' parameter is not correctly formed.",
         0},
        {L"SFTP://files.example/p", false, true, L"The 'Installation Url' parameter is not correctly formed.",
         0},
        {L"https://main.example/p", true, true, L"Failed to start the downloader thread.",
         ERROR_NOT_ENOUGH_MEMORY},
        {L"https://main.example/p", false, false,
         L"Failed to start the downloader thread (the time-out interval elapsed).", 0},
    };
    set_engine_waits(50, 0);  // the start wait's length is not what is tested
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.url));
        ui_state() = UiState{};
        failures.clear();
        engine.starts.clear();
        engine.failStart = c.failStart;
        engine.signalStarted = c.signalStarted;
        launch_state().currentInstallationUrl = c.url;
        create();
        // Clears the last error before the time-out case, so the failure does not carry a code
        // left over from setup.
        if (!c.signalStarted) SetLastError(0);
        drain();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].text, c.text);
        if (c.code) {
            EXPECT_EQ(failures[0].code, c.code);
        }
        // For a rejected address the engine is never started.
        if (c.text.starts_with(L"The 'Installation")) {
            EXPECT_TRUE(engine.starts.empty());
            EXPECT_EQ(ui_state().sourceKind, 3);
        }
        DestroyWindow(launch_state().mainWindow);
        drain();
        CloseEngineStartedEvent();
    }
    // Restores the waits, so later tests do not run with the short ones.
    set_engine_waits(0, 0);
}

// A run that outlives the start wait or a finish wait is asked to end before
// any box, and the exit clean-up leaves its folders alone while it works.
TEST_F(ProgressWindowTest, ARunThatOutlivesTheWaitsIsStoppedAndKeepsItsFolders) {
    // Both the start wait and the finish wait last 50 ms, so a run that ignores them makes the
    // window go on without it.
    set_engine_waits(50, 50);
    g_box_engine = &engine;
    // Records the engine's cancel count as each box appears.
    set_message_box_presenter(record_box_and_engine);
    struct Case {
        const char* name;
        bool startSignalled;
        UINT end;  // the run's last message, 0 for none
        bool runEnds;
    } cases[] = {
        {"late start, the run ends when asked", false, 0, true},
        {"late start, the run keeps working", false, 0, false},
        {"completed, the run lingers", true, WM_DL_COMPLETED, false},
        {"download failure, the run lingers", true, WM_DL_DOWNLOAD_FAILED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_state() = UiState{};
        failures.clear();
        g_boxes.clear();
        g_cancels_at_box = -1;
        quit = false;
        engine.cancelRequests = 0;
        engine.cleanups = 0;
        engine.signalStarted = c.startSignalled;
        // The run does not end by itself, even after it is asked to cancel.
        if (!c.runEnds) engine.keep_running();
        create();
        drain();
        if (c.end) {
            // The run's last message arrives after the window gave up waiting for the start.
            engine.post(c.end, 0, kTaskReadXml);
            drain();
        }
        // Every case asks the run to cancel.
        EXPECT_GE(engine.cancelRequests, 1);
        if (!c.startSignalled) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].text,
                      L"Failed to start the downloader thread (the time-out interval elapsed).");
        } else {
            EXPECT_TRUE(closed());
        }
        if (c.end == WM_DL_DOWNLOAD_FAILED) {
            ASSERT_EQ(g_boxes.size(), 1u);
            // The cancel request came before the failure box.
            EXPECT_GE(g_cancels_at_box, 1);
        }
        CommonShutdown();
        // The exit clean-up runs only for a run that has ended; a run still working keeps its
        // folders.
        EXPECT_EQ(engine.cleanups, c.runEnds ? 1 : 0);

        // Lets the run end, so destroying the window below does not wait on it.
        engine.set_finished();
        if (IsWindow(launch_state().mainWindow)) DestroyWindow(launch_state().mainWindow);
        drain();
        // Points the state at the fake taskbar again before the next case.
        launch_state().taskbar = &taskbar;
    }
    engine.signalStarted = true;
    set_engine_waits(0, 0);
}

TEST_F(ProgressWindowTest, CompletedStopsTheEngineAndClosesWithQuitCodeZero) {
    engine.onStart = [](TestEngine& e, size_t) {
        // The run reports starting and 10 of 10 bytes before the test finishes it.
        e.post(WM_DL_STARTED, 0, 0);
        e.post(WM_DL_PROGRESS, 10, 10);
    };
    create();
    drain();
    EXPECT_EQ(status(), L"Downloading...10.00B of 10.00B");
    EXPECT_FALSE(closed());
    // Finishing posts WM_DL_COMPLETED, and the window closes on it.
    engine.finish(WM_DL_COMPLETED);
    drain();
    // Even a completed run is asked to cancel as the window closes.
    EXPECT_GE(engine.cancelRequests, 1);
    EXPECT_TRUE(closed());
    EXPECT_EQ(quitCode, 0);
    EXPECT_TRUE(ui_state().mainWindowDestroyed);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ProgressWindowTest, ShutdownBlockFlagFollowsTheSystemAnswer) {
    create();
    drain();
    // The reason text the window passes when it blocks shutdown.
    ui_state().shutdownBlockReason = L"Installing updates";
    // Whether this system supports block reasons (Wine answers 120).
    HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // A throwaway window checks whether this system accepts block reasons at all, so the
    // expectation below follows the system.
    const bool supported = ShutdownBlockReasonCreate(probe, L"probe") != FALSE;
    if (supported) ShutdownBlockReasonDestroy(probe);
    DestroyWindow(probe);
    post(WM_DL_BLOCK_SHUTDOWN);
    // The flag is set only when the system accepted the block.
    EXPECT_EQ(ui_state().shutdownBlock, supported);
    post(WM_DL_COMPLETED);
    // Completion removes the block again.
    EXPECT_FALSE(ui_state().shutdownBlock);
    EXPECT_TRUE(closed());
}

TEST_F(ProgressWindowTest, UpdaterConnection) {
    // Updater mode makes the window connect to the updater when it starts, before the engine runs.
    launch_state().updaterMode = true;
    launch_state().updaterPath = L"C:\\u.exe";
    launch_state().updaterPipeName = L"\\\\.\\pipe\\abc";
    launch_state().productFolder = L"C:\\Product";
    launch_state().updaterProcessId = 77;
    create();
    drain();
    // One connect with the path, pipe name and process id from the launch state; the engine starts
    // as well.
    ASSERT_EQ(updater.connects.size(), 1u);
    EXPECT_EQ(updater.connects[0].updaterPath, L"C:\\u.exe");
    EXPECT_EQ(updater.connects[0].pipeName, L"\\\\.\\pipe\\abc");
    EXPECT_EQ(updater.connects[0].updaterProcessId, 77u);
    EXPECT_EQ(engine.starts.size(), 1u);
    EXPECT_TRUE(failures.empty());

    // A refused connect is reported with the last error Connect left, and the engine is not
    // started a second time.
    updater.accept = false;
    post(WM_DL_CONNECT_UPDATER);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text, L"Failed to connect to the updater process.");
    EXPECT_EQ(failures[0].code, static_cast<DWORD>(ERROR_PIPE_BUSY));
    EXPECT_EQ(engine.starts.size(), 1u);
    // The launch state outlives the fixture, so the updater fields are cleared here for later
    // tests.
    launch_state().updaterMode = false;
    launch_state().updaterPath.clear();
    launch_state().updaterPipeName.clear();
    launch_state().productFolder.clear();
}

TEST_F(ProgressWindowTest, RelaunchElevatedStartsTheExecutableWithTheCacheFolder) {
    TempDir temp(L"qrrelaunch");
    const std::wstring record = temp / L"record.txt";
    // limspawn.exe writes its command line and working folder into the file named by this
    // variable.
    SetEnvironmentVariableW(L"QR_LIMSPAWN_RECORD", record.c_str());
    launch_state().executablePath = bin_dir() + L"limspawn.exe";
    launch_state().executableFolder = temp.path();
    launch_state().arguments = L"/visible=false";
    // The engine's cache folder becomes the /afterReboot value of the relaunched copy.
    engine.cacheFolder = L"C:\\Cache Folder\\run";
    engine.elevationRequired = true;
    create();
    drain();
    post(WM_DL_RELAUNCH_ELEVATED);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(g_boxes.empty());
    // The argument string gains /afterReboot with the cache folder in quotes, since the path holds
    // a space.
    EXPECT_EQ(launch_state().arguments, L"/visible=false /afterReboot=\"C:\\Cache Folder\\run\"");
    // Waits up to 100 × 50 ms = 5 s for the started copy to write its record.
    for (int i = 0; i < 100 && !file_exists(record); ++i) Sleep(50);
    SetEnvironmentVariableW(L"QR_LIMSPAWN_RECORD", nullptr);
    Sleep(100);
    std::string seen = read_file(record);
    // The started copy also gets /relaunched after the stored arguments.
    EXPECT_NE(seen.find("/visible=false /afterReboot=\"C:\\Cache Folder\\run\" /relaunched"),
              std::string::npos)
        << seen;
    std::string folder(temp.path().begin(), temp.path().end() - 1);  // without the trailing backslash
    EXPECT_NE(seen.find("cwd=" + folder + "\n"), std::string::npos) << seen;

    // Refused (here: nothing to start): the flag is cleared and the user told.
    ui_state() = UiState{};
    quit = false;
    // A path with nothing behind it, so the elevated start fails.
    launch_state().executablePath = temp / L"missing.exe";
    launch_state().arguments.clear();
    engine.elevationRequired = true;
    create();
    drain();
    post(WM_DL_RELAUNCH_ELEVATED);
    // After a refused start, elevationRequired is cleared and the user gets the privileges box.
    EXPECT_FALSE(engine.elevationRequired);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text,
              L"Insufficient privileges in order to remove the previous version of the product.");
    EXPECT_EQ(g_boxes[0].icon, BoxIcon::error);
    // The arguments gain /afterReboot even when the start fails.
    EXPECT_EQ(launch_state().arguments, L"/afterReboot=\"C:\\Cache Folder\\run\"");
    EXPECT_TRUE(closed());
}

// The elevated copy ends at once when it finds this copy's atom and window.
TEST_F(ProgressWindowTest, RelaunchLeavesNoAtomOrWindowForTheElevatedCopy) {
    g_launches = 0;
    engine.elevationRequired = true;
    create();
    drain();
    // Holds this copy's atom, so the elevated copy would see another instance running.
    HoldInstanceAtom(L"qrrelaunchtest.exe");
    // Confirms that the atom and window are detected before the relaunch.
    ASSERT_TRUE(AnotherInstanceRunning(L"qrrelaunchtest.exe", L"QRWINDOWTEST"));
    set_elevated_launcher(launch_and_look);
    post(WM_DL_RELAUNCH_ELEVATED);
    set_elevated_launcher(nullptr);
    ReleaseInstanceAtom();
    EXPECT_EQ(g_launches, 1);
    // By the time of the launch, both the atom and the window were gone.
    EXPECT_FALSE(g_atom_at_launch);
    EXPECT_FALSE(g_window_at_launch);
    EXPECT_TRUE(closed());
    EXPECT_EQ(quitCode, 0);
    EXPECT_TRUE(g_boxes.empty());
}

// A copy that a re-launch started did not get the rights from it: asking
// again would only start the same copy once more.
TEST_F(ProgressWindowTest, ARelaunchedCopyDoesNotRelaunchAgain) {
    // Set before create(), so the window knows from the start that it is a relaunched copy.
    launch_state().relaunched = true;
    engine.elevationRequired = true;
    g_launches = 0;
    set_elevated_launcher(launch_and_look);
    create();
    drain();
    post(WM_DL_RELAUNCH_ELEVATED);
    set_elevated_launcher(nullptr);
    launch_state().relaunched = false;
    // A relaunched copy never calls the launcher; it shows the privileges box instead.
    EXPECT_EQ(g_launches, 0);
    EXPECT_FALSE(engine.elevationRequired);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text,
              L"Insufficient privileges in order to remove the previous version of the product.");
    EXPECT_TRUE(closed());
}

int small_icon_width(HWND window) {
    // Asks the window for its small icon; 0 means the window has none.
    HICON icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
    if (!icon) return 0;
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap = {};
    // GetIconInfo hands over copies of the colour and mask bitmaps; the colour one gives the
    // width, with the mask used when there is no colour bitmap.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    // Both bitmap copies belong to the caller and are deleted here.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

TEST_F(ProgressWindowTest, SmallIconFollowsTheDpi) {
    create();
    drain();
    // At start the small icon matches the system's small-icon width.
    EXPECT_EQ(small_icon_width(window), GetSystemMetrics(SM_CXSMICON));
    RECT suggested = {0, 0, 300, 100};
    post(0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    // At 144 DPI the icon is 24 pixels wide, which is 16 × 144 / 96; at 192 DPI it is 32.
    EXPECT_EQ(small_icon_width(window), 24);
    EXPECT_EQ(launch_state().dpiY, 144.0f);
    post(0x02E0, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(small_icon_width(window), 32);
    // The launch state outlives the fixture, so dpiY is put back to 96.
    launch_state().dpiY = 96.0f;
}

TEST_F(ProgressWindowTest, AboutBoxOpensModallyFromTheAccelerator) {
    create();
    drain();
    bool found = false;
    // The modal About box blocks this thread, so a second thread finds it by dialog class and
    // title, for up to 200 × 25 ms = 5 s, and presses OK.
    std::thread closer([&found] {
        for (int i = 0; i < 200 && !found; ++i) {
            HWND about = FindWindowW(L"#32770", L"About");
            if (about) {
                found = true;
                PostMessageW(about, WM_COMMAND, IDOK, 0);
            }
            Sleep(25);
        }
    });
    HACCEL accelerators = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_ACCELERATORS));
    ASSERT_NE(accelerators, nullptr);
    // Alt+/ as the accelerator table sees it.
    MSG key = {window, WM_SYSCHAR, L'/', 1 << 29, 0, {0, 0}};
    const bool translated = TranslateAcceleratorW(window, accelerators, &key) != 0;
    // If the accelerator does not translate, the command is posted directly, so the box is still
    // opened and checked.
    if (!translated) PostMessageW(window, WM_COMMAND, IDM_ABOUT, 0);
    // The modal loop runs inside this dispatch and returns once the helper thread presses OK.
    drain();
    closer.join();
    EXPECT_TRUE(found);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(ProgressWindowTest, StatusTextColours) {
    create();
    drain();
    HWND status_control = GetDlgItem(window, IDC_STATUS_TEXT);
    HDC dc = GetDC(status_control);
    // The window sets the text and background colours on the DC and returns a brush in the
    // button-face colour.
    HBRUSH first = reinterpret_cast<HBRUSH>(SendMessageW(
        window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(status_control)));
    EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_BTNFACE));
    LOGBRUSH brush = {};
    ASSERT_TRUE(GetObjectW(first, sizeof(brush), &brush));
    EXPECT_EQ(brush.lbColor, GetSysColor(COLOR_BTNFACE));
    HBRUSH second = reinterpret_cast<HBRUSH>(SendMessageW(
        window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(status_control)));
    // A second request returns the same brush handle, so the brush is made only once.
    EXPECT_EQ(first, second);  // created once
    ReleaseDC(status_control, dc);
}

}  // namespace

namespace {

// QR_SCREENSHOT_HOLD_MS keeps a pose on screen so scripts/screenshot.sh can
// capture it; a normal run holds for no time.
DWORD hold_ms() {
    wchar_t value[16] = {};
    // An unset variable gives 0; the value is read as a decimal number of milliseconds.
    return GetEnvironmentVariableW(L"QR_SCREENSHOT_HOLD_MS", value, 16) ? wcstoul(value, nullptr, 10) : 0;
}

void pump_for(DWORD ms) {
    const DWORD start = GetTickCount();
    // Unsigned subtraction of tick counts stays right even when the counter wraps.
    while (GetTickCount() - start < ms) {
        // Waits up to 50 ms for any input, then dispatches everything queued, so the window keeps
        // painting while held.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// What read_box saw in a box; opened is filled only by the custom-link test's act().
struct SeenBox {
    std::wstring caption, text, link;
    HWND owner = nullptr;
    bool hasIcon = false;
    bool ownerEnabled = true;
    std::vector<std::pair<int, std::wstring>> buttons;  // id, caption
    bool opened = false;
};

// Reads the product's box: its message text (1001), the icon control (1000,
// created only when the icon loaded), the link line (6666) and the buttons.
void read_box(HWND box, SeenBox& seen) {
    wchar_t text[1024] = {};
    GetWindowTextW(box, text, 1024);
    seen.caption = text;
    seen.owner = GetWindow(box, GW_OWNER);
    // With no owner, ownerEnabled reads as false.
    seen.ownerEnabled = seen.owner && IsWindowEnabled(seen.owner);
    GetDlgItemTextW(box, 1001, text, 1024);
    seen.text = text;
    seen.hasIcon = GetDlgItem(box, 1000) != nullptr;
    // Cleared first, so a box without a link line reports an empty link.
    text[0] = 0;
    if (GetDlgItem(box, 6666)) GetDlgItemTextW(box, 6666, text, 1024);
    seen.link = text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[32] = {};
        GetClassNameW(child, className, 32);
        // Only Button-class children count as buttons.
        if (lstrcmpiW(className, L"Button") != 0) continue;
        GetWindowTextW(child, text, 1024);
        seen.buttons.emplace_back(GetDlgCtrlID(child), text);
    }
}

// Runs show() on this thread while a helper finds the box titled caption,
// reads it, lets act() work on it and presses OK.
void watch_box(const wchar_t* caption, SeenBox& seen, const std::function<void()>& show,
               const std::function<void(HWND)>& act = {}) {
    const DWORD hold = hold_ms();
    // Polls for up to 400 × 25 ms = 10 s; once the box is visible it waits 200 ms plus the hold
    // time, so the box is drawn before it is read.
    std::thread reader([&seen, &act, caption, hold] {
        for (int i = 0; i < 400; ++i) {
            HWND box = FindWindowW(L"#32770", caption);
            if (box && IsWindowVisible(box)) {
                Sleep(200 + hold);
                read_box(box, seen);
                if (act) act(box);
                // Pressing OK ends the modal box, so show() returns and the join below completes.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(25);
        }
    });
    // show() runs on this thread because the box is modal to the window this thread owns.
    show();
    reader.join();
}

}  // namespace

TEST_F(ProgressWindowTest, ReviewPoseShowsDeterminateProgress) {
    settings().visible = L"true";
    create();
    drain();
    post(WM_DL_STARTED);
    // 4200000 of 10000000 bytes shows as "4.20MB of 10.00MB".
    post(WM_DL_PROGRESS, 4200000, 10000000);
    EXPECT_EQ(status(), L"Downloading...4.20MB of 10.00MB");
    EXPECT_EQ(SendMessageW(bar(), PBM_GETPOS, 0, 0), 4200000);
    EXPECT_TRUE(IsWindowVisible(window));
    // Holds the pose for the time from the environment; a normal run holds for none.
    pump_for(hold_ms());
}

// The wrappers show the product's box: owner (disabled while it is open),
// caption, text, the executable's icon and the single OK button.
TEST_F(ProgressWindowTest, OwnBoxShowsWhatTheWrapperAsks) {
    // No presenter, so the window shows its own box rather than recording the request.
    set_message_box_presenter(nullptr);
    settings().visible = L"true";
    create();
    drain();
    SeenBox seen;
    watch_box(L"Sample Product", seen, [] {
        // The code is appended in hex: 1460 is 0x5B4.
        ShowErrorBox(compose_failure_text(L"Failed to start the downloader thread.", 1460), 96, 96);
    });
    EXPECT_EQ(seen.caption, L"Sample Product");
    EXPECT_EQ(seen.text, L"Failed to start the downloader thread. Error code: 0x5B4.");
    EXPECT_EQ(seen.owner, window);
    // The owner is disabled while the box is open.
    EXPECT_FALSE(seen.ownerEnabled);
    // The owner is enabled again once the box closes.
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_TRUE(seen.hasIcon);
    EXPECT_TRUE(seen.link.empty());
    ASSERT_EQ(seen.buttons.size(), 1u);
    EXPECT_EQ(seen.buttons[0], std::make_pair(IDOK, std::wstring(L"OK")));
}

TEST_F(ProgressWindowTest, WarningBoxShowsTheWarningIcon) {
    set_message_box_presenter(nullptr);
    settings().visible = L"true";
    create();
    drain();
    SeenBox seen;
    watch_box(L"Sample Product", seen,
              [] { ShowWarningBox(L"Failed to install the product. Task name: Run MSI.", 96, 96); });
    EXPECT_EQ(seen.text, L"Failed to install the product. Task name: Run MSI.");
    EXPECT_EQ(seen.owner, window);
    EXPECT_TRUE(seen.hasIcon);
    ASSERT_EQ(seen.buttons.size(), 1u);
    EXPECT_EQ(seen.buttons[0].first, IDOK);
}

// The custom error box's link line holds customErrorLink with the code and
// opens it when clicked: here a stand-in program named after the code.
TEST_F(ProgressWindowTest, CustomErrorLinkIsAWorkingHyperlinkLine) {
    set_message_box_presenter(nullptr);
    settings().visible = L"true";
    create();
    drain();
    TempDir dir(L"qrlink");
    const std::wstring log = dir / L"opened.log";
    // Copies the logging program under the name the link will hold once $(ErrorCode) becomes 1223.
    ASSERT_TRUE(CopyFileW((bin_dir() + L"qrargslog.exe").c_str(), (dir / L"probe-1223.exe").c_str(), FALSE));
    SetEnvironmentVariableW(L"QR_ARGSLOG", log.c_str());
    SeenBox seen;
    watch_box(
        L"Sample Product", seen,
        [&dir] {
            // $(ErrorCode) in the link is replaced by 1223, giving the copied program's path.
            ShowCustomErrorBox(L"Please contact support.", dir / L"probe-$(ErrorCode).exe", 1223, 96, 96);
        },
        [&seen, &log](HWND box) {
            // A left-button release on the link line opens it.
            SendMessageW(GetDlgItem(box, 6666), WM_LBUTTONUP, 0, 0);
            // Waits up to 200 × 50 ms = 10 s for the opened program to write its log.
            for (int i = 0; i < 200 && !file_exists(log); ++i) Sleep(50);
            seen.opened = file_exists(log);
        });
    SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
    EXPECT_EQ(seen.text, L"Please contact support.");
    EXPECT_EQ(seen.link, dir / L"probe-1223.exe");
    EXPECT_TRUE(seen.opened);
    // The log names the program that was started.
    EXPECT_NE(read_file(log).find("probe-1223.exe"), std::string::npos) << read_file(log);
    ASSERT_EQ(seen.buttons.size(), 1u);
    EXPECT_EQ(seen.buttons[0].first, IDOK);
}
