// Live boxes: ShowMessageBox runs on the test's thread while a helper thread
// finds the box by its title, reads its controls and presses buttons by
// sending messages. GoogleTest assertions stay on the test's thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "box_cases.h"
#include "dialog_template.h"
#include "message_box.h"

namespace {

// Polls every 20 ms, 15 seconds by default, for a visible dialog-class window with exactly this
// caption; null on timeout.
HWND wait_for_box(const wchar_t* caption, DWORD timeoutMs = 15000) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(20)) {
        HWND box = FindWindowW(L"#32770", caption);
        if (box && IsWindowVisible(box)) return box;
    }
    return nullptr;
}

// Waits until the box is gone from the screen; false when it stays.
bool wait_gone(HWND box, DWORD timeoutMs = 3000) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(20))
        if (!IsWindow(box) || !IsWindowVisible(box)) return true;
    return false;
}

// Text longer than 511 characters is cut off.
std::wstring text_of(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::wstring item_text(HWND box, int id) {
    return text_of(GetDlgItem(box, id));
}

// Swallows real timer ticks of this thread's boxes while closed, so a test
// drives the countdown and the disable period tick by tick.
std::atomic<bool> g_gateOpen{true};
// A WH_GETMESSAGE hook can change a message before the thread's loop dispatches it; renaming
// WM_TIMER to WM_NULL makes dispatch do nothing, while WM_TIMER sent directly by tick() never
// passes this hook.
LRESULT CALLBACK gate_timers(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && !g_gateOpen && message->message == WM_TIMER) message->message = WM_NULL;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
// The hook covers only the creating thread, so a gate must be made on the thread that runs show(),
// the test's thread in run_live; the flag is global, so one gate at a time.
struct TimerGate {
    TimerGate() : hook(SetWindowsHookExW(WH_GETMESSAGE, gate_timers, nullptr, GetCurrentThreadId())) {
        g_gateOpen = false;
    }
    ~TimerGate() {
        g_gateOpen = true;
        UnhookWindowsHookEx(hook);
    }
    HHOOK hook;
};

// SendMessageW calls the box's procedure directly, bypassing the gate; the tests use timer 1 for
// the countdown and timer 2 for the disable period.
void tick(HWND box, UINT_PTR timer) {
    SendMessageW(box, WM_TIMER, timer, 0);
}

// Result of one box run; QuitEndsTheBox expects a result of -1 when WM_QUIT ends the box.
struct LiveRun {
    int result = 0;
    bool found = false;
    bool leftOpen = false;  // the helper had to end the box with WM_QUIT
    DWORD error = 0;        // the thread's last error when show() returned
};

// Runs show() here while act() works on the box from a helper thread.
LiveRun run_live(const wchar_t* caption, const std::function<int()>& show,
                 const std::function<void(HWND)>& act) {
    LiveRun run;
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> finished{false};
    // The helper finds the box, acts on it, then waits up to 100 times 30 ms, three seconds, for
    // show() to return before ending the box with WM_QUIT.
    std::thread helper([&] {
        HWND box = wait_for_box(caption);
        run.found = box != nullptr;
        if (box) act(box);
        for (int i = 0; i < 100 && !finished; ++i) Sleep(30);
        if (!finished) {
            run.leftOpen = true;
            PostThreadMessageW(self, WM_QUIT, 0, 0);
        }
    });
    // show() runs on this thread, so the box's messages are pumped here and GoogleTest assertions
    // stay here.
    run.result = show();
    // Read straight after show() returns, before anything else on this thread can change it.
    run.error = GetLastError();
    // Set before join so the helper's wait ends early.
    finished = true;
    helper.join();
    // Removes a WM_QUIT the box may have left queued, so it cannot end a later message loop on
    // this thread.
    if (run.leftOpen) {
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    return run;
}

LiveRun run_box(const MessageBoxParams* params, const wchar_t* text, const wchar_t* caption, UINT style,
                const std::function<void(HWND)>& act) {
    // The lambda copies the pointers, which stay valid because run_live returns only after show()
    // has.
    return run_live(
        caption, [=] { return ShowMessageBox(params, nullptr, text, caption, style); }, act);
}

struct SeenButtons {
    box_cases::Buttons buttons;
    int defaultId = 0;
    int focusId = 0;
    bool closeGray = false;
    bool openAfterEsc = false, openAfterClose = false;
};

// Collects Button-class children in z order with text and id, skipping id 5555, the control the
// check-box test ticks; DM_GETDEFID reports DC_HASDEFID in its high word only when there is a
// default, and focus comes from the box thread's GUI info because the helper has no focus of its
// own.
void read_buttons(HWND box, DWORD thread, SeenButtons& seen) {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (lstrcmpiW(name, L"Button") == 0 && GetDlgCtrlID(child) != 5555)
            seen.buttons.emplace_back(text_of(child), GetDlgCtrlID(child));
    }
    const LRESULT def = SendMessageW(box, DM_GETDEFID, 0, 0);
    seen.defaultId = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus) seen.focusId = GetDlgCtrlID(info.hwndFocus);
    seen.closeGray = (GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

// Every case runs on a thread of its own, all at once: under Wine without a
// window manager each box takes two seconds to leave the screen. Only the
// foreground thread has a focus there, so focus has its own test below.
TEST(OwnMessageBox, ButtonSetsDefaultsFocusAndClosing) {
    const auto& cases = box_cases::all();
    std::vector<SeenButtons> seen(cases.size());
    std::vector<LiveRun> runs(cases.size());
    auto run_case = [&cases, &seen, &runs](size_t i) {
        const box_cases::Case& c = cases[i];
        const DWORD self = GetCurrentThreadId();
        const std::wstring caption = L"Live case " + std::to_wstring(i);
        const MessageBoxParams params = box_cases::params_for(c);
        // Cleared first because a retried case writes into the same slot.
        seen[i] = SeenButtons{};
        runs[i] = run_box(&params, L"Pick one.", caption.c_str(), c.style, [&](HWND box) {
            read_buttons(box, self, seen[i]);
            HWND focus = GetDlgItem(box, seen[i].focusId);
            // Escape is posted to the focused control, or the box when none has focus, as a key
            // press would arrive.
            PostMessageW(focus ? focus : box, WM_KEYDOWN, VK_ESCAPE, 0);
            // When closing is allowed, Escape alone must end the box; its result is checked
            // against escResult below.
            if (c.closeEnabled) return;
            // Otherwise neither Escape nor SC_CLOSE may end the box within 300 ms; clicking the
            // first button then ends it.
            seen[i].openAfterEsc = !wait_gone(box, 300);
            SendMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
            seen[i].openAfterClose = !wait_gone(box, 300);
            SendMessageW(GetDlgItem(box, c.buttons[0].second), BM_CLICK, 0, 0);
        });
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i) {
        // A few at a time: many boxes appearing at once slow Wine down.
        if (threads.size() == 5) {
            for (std::thread& thread : threads) thread.join();
            threads.clear();
        }
        threads.emplace_back(run_case, i);
    }
    for (std::thread& thread : threads) thread.join();
    // Wine now and then fails to create one of several dialogs created at
    // the same moment on different threads (CreateDialogIndirectParamW gives
    // no window; seen once in a CI run, not reproduced in forty runs here).
    // Such a case runs again alone: a box that cannot be created at
    // all still fails below.
    for (size_t i = 0; i < cases.size(); ++i) {
        // Only a box that never appeared and whose show() returned -1 is retried.
        if (runs[i].found || runs[i].result != -1) continue;
        std::printf("case '%s' was not created (error %lu); trying it alone\n", cases[i].name,
                    static_cast<unsigned long>(runs[i].error));
        // Runs on the test's thread, alone.
        run_case(i);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const box_cases::Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // ASSERT stops at the first case whose box still never appeared.
        ASSERT_TRUE(runs[i].found) << runs[i].result << ", error " << runs[i].error;
        EXPECT_FALSE(runs[i].leftOpen);
        EXPECT_EQ(seen[i].buttons, c.buttons);
        EXPECT_EQ(seen[i].defaultId, c.defaultId);
        EXPECT_EQ(seen[i].closeGray, !c.closeEnabled);
        if (c.closeEnabled) {
            EXPECT_EQ(runs[i].result, c.escResult);
        } else {
            EXPECT_TRUE(seen[i].openAfterEsc);
            EXPECT_TRUE(seen[i].openAfterClose);
            EXPECT_EQ(runs[i].result, c.buttons[0].second);
        }
    }
}

// Focus is read only for these four named cases, one at a time on the test's thread, which holds
// the foreground.
TEST(OwnMessageBox, DefaultButtonHasTheFocus) {
    const DWORD self = GetCurrentThreadId();
    for (const box_cases::Case& c : box_cases::all()) {
        const std::string name = c.name;
        if (name != "yes no cancel, default 2" && name != "default 4 of 3" && name != "list of five" &&
            name != "help and report")
            continue;
        SCOPED_TRACE(name);
        const MessageBoxParams params = box_cases::params_for(c);
        SeenButtons seen;
        LiveRun run = run_box(&params, L"Focus.", L"Focus case", c.style, [&](HWND box) {
            read_buttons(box, self, seen);
            SendMessageW(GetDlgItem(box, c.buttons[0].second), BM_CLICK, 0, 0);
        });
        EXPECT_FALSE(run.leftOpen);
        EXPECT_EQ(seen.focusId, c.defaultId);
        EXPECT_EQ(run.result, c.buttons[0].second);
    }
}

// Each case pairs a style with the result SC_CLOSE must give; the first style is written as a raw
// number and must close as IDOK.
TEST(OwnMessageBox, CloseBoxEndsAsCancelOrOk) {
    struct Case {
        UINT style;
        int result;
    } cases[] = {{0x20010010, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL}};
    for (const Case& c : cases) {
        LiveRun run = run_box(nullptr, L"Close me.", L"Close box", c.style,
                              [](HWND box) { SendMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); });
        EXPECT_TRUE(run.found);
        EXPECT_FALSE(run.leftOpen);
        EXPECT_EQ(run.result, c.result) << c.style;
    }
}

TEST(OwnMessageBox, CheckBoxBitsAndItsClickKeepsTheBoxOpen) {
    struct Case {
        UINT style;
        bool tick;
        int press;
        int result;
    } cases[] = {
        {MB_YESNO | kBoxDontAskAgain, true, IDYES, IDYES | static_cast<int>(kBoxDontAskAgain)},
        {MB_YESNO | kBoxDontAskAgain, false, IDNO, IDNO},
        {MB_OK | kBoxDontShowAgain, true, IDOK, IDOK | static_cast<int>(kBoxDontShowAgain)},
    };
    for (const Case& c : cases) {
        bool openAfterTick = false;
        LiveRun run = run_box(nullptr, L"Ask.", L"Check box", c.style, [&](HWND box) {
            if (c.tick) SendMessageW(GetDlgItem(box, 5555), BM_CLICK, 0, 0);
            // The box must still be open 200 ms after the tick, so clicking the check box does not
            // end it.
            openAfterTick = !wait_gone(box, 200);
            SendMessageW(GetDlgItem(box, c.press), BM_CLICK, 0, 0);
        });
        EXPECT_TRUE(openAfterTick);
        EXPECT_FALSE(run.leftOpen);
        EXPECT_EQ(run.result, c.result);
    }
}

// Traced with 2 seconds: at opening the caption is OK, the first tick shows OK = 2, the second OK
// = 1, the box is still open, and the third tick presses OK with the timed-out bit.
TEST(OwnMessageBox, CountdownShowsSecondsAndPressesTheDefault) {
    TimerGate gate;
    MessageBoxParams params;
    params.autoPressSeconds = 2;
    std::vector<std::wstring> captions;
    LiveRun run = run_box(&params, L"Soon.", L"Countdown", MB_OK, [&](HWND box) {
        HWND ok = GetDlgItem(box, IDOK);
        captions.push_back(text_of(ok));
        for (int i = 0; i < 2; ++i) {
            tick(box, 1);
            captions.push_back(text_of(ok));
        }
        const bool open = !wait_gone(box, 100);
        captions.push_back(open ? L"open" : L"closed");
        tick(box, 1);
    });
    EXPECT_FALSE(run.leftOpen);
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"OK", L"OK = 2", L"OK = 1", L"open"}));
    EXPECT_EQ(run.result, IDOK | kBoxTimedOut);
}

// A count of 1500 shows as 10 after the first tick; a click on the box at (2, 2) then stops the
// countdown and restores the plain caption.
TEST(OwnMessageBox, ClickStopsTheCountdownAndLargeCountsAreTen) {
    TimerGate gate;
    MessageBoxParams params;
    params.autoPressSeconds = 1500;
    std::vector<std::wstring> captions;
    LiveRun run =
        run_box(&params, L"Soon.", L"Countdown stopped", MB_OKCANCEL | MB_DEFBUTTON2, [&](HWND box) {
            HWND cancel = GetDlgItem(box, IDCANCEL);
            tick(box, 1);
            captions.push_back(text_of(cancel));
            SendMessageW(box, WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
            captions.push_back(text_of(cancel));
            // With the gate open and 1.3 seconds passing, a timer still running would have changed
            // the caption again.
            g_gateOpen = true;  // a running timer would now count on
            Sleep(1300);
            captions.push_back(text_of(cancel));
            SendMessageW(cancel, BM_CLICK, 0, 0);
        });
    EXPECT_FALSE(run.leftOpen);
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"Cancel = 10", L"Cancel", L"Cancel"}));
    EXPECT_EQ(run.result, IDCANCEL);
}

// No gate here: the real timer must press No, the second and default button, within the helper's
// four-second wait.
TEST(OwnMessageBox, RealTimerPressesTheDefault) {
    MessageBoxParams params;
    params.autoPressSeconds = 1;
    LiveRun run = run_box(&params, L"Soon.", L"Real countdown", MB_YESNO | MB_DEFBUTTON2,
                          [](HWND box) { wait_gone(box, 4000); });
    EXPECT_FALSE(run.leftOpen);
    EXPECT_EQ(run.result, IDNO | kBoxTimedOut);
}

std::vector<std::wstring> g_reports;
// Each report call is stored as text/data, so the test sees both the box text and reportData.
void record_report(const wchar_t* text, ULONG_PTR data) {
    g_reports.push_back(std::wstring(text) + L"/" + std::to_wstring(data));
}

// Traced with 3 seconds: the states read at opening and after ticks one to three have OK and
// Cancel disabled and Close grayed, and the fourth tick enables them; controls 300 and 301 stay
// enabled throughout.
TEST(OwnMessageBox, DisablePeriodKeepsHelpAndReportEnabled) {
    TimerGate gate;
    g_reports.clear();
    MessageBoxParams params;
    params.disableSeconds = 3;
    params.reportCallback = record_report;
    params.reportData = 77;
    struct State {
        bool ok, cancel, help, report, closeGray;
    };
    std::vector<State> states;
    bool openAfterReport = false;
    LiveRun run = run_box(&params, L"Wait.", L"Disabled", MB_OKCANCEL | MB_HELP, [&](HWND box) {
        auto read = [&] {
            states.push_back(
                {IsWindowEnabled(GetDlgItem(box, IDOK)) != FALSE,
                 IsWindowEnabled(GetDlgItem(box, IDCANCEL)) != FALSE,
                 IsWindowEnabled(GetDlgItem(box, 300)) != FALSE,
                 IsWindowEnabled(GetDlgItem(box, 301)) != FALSE,
                 (GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0});
        };
        read();
        for (int i = 0; i < 4; ++i) {
            tick(box, 2);
            read();
        }
        // Clicking 301 calls the report callback once and must leave the box open.
        SendMessageW(GetDlgItem(box, 301), BM_CLICK, 0, 0);
        openAfterReport = !wait_gone(box, 200);
        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_FALSE(run.leftOpen);
    ASSERT_EQ(states.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(states[i].ok);
        EXPECT_FALSE(states[i].cancel);
        EXPECT_TRUE(states[i].help);
        EXPECT_TRUE(states[i].report);
        EXPECT_TRUE(states[i].closeGray);
    }
    EXPECT_TRUE(states[4].ok);
    EXPECT_TRUE(states[4].cancel);
    EXPECT_FALSE(states[4].closeGray);
    EXPECT_TRUE(openAfterReport);
    EXPECT_EQ(g_reports, std::vector<std::wstring>{L"Wait./77"});
    EXPECT_EQ(run.result, IDOK);
}

TEST(OwnMessageBox, QuitEndsTheBoxAndReachesTheOuterLoop) {
    const DWORD self = GetCurrentThreadId();
    LiveRun run = run_box(nullptr, L"Quit.", L"Quit", MB_OK,
                          [self](HWND) { PostThreadMessageW(self, WM_QUIT, 42, 0); });
    // A box ended by WM_QUIT returns -1 and leaves the quit message, with its wParam, in the queue
    // for the outer loop.
    EXPECT_EQ(run.result, -1);
    MSG quit{};
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 42u);
}

// Empty when the clipboard cannot be opened or holds no Unicode text.
std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

TEST(OwnMessageBox, CtrlCCopiesTheWholeBox) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    const BYTE saved = keys[VK_CONTROL];
    // Marking Ctrl as down in this thread's key state makes the box, which runs on this thread,
    // read Ctrl as held when the C key-down arrives.
    keys[VK_CONTROL] |= 0x80;
    SetKeyboardState(keys);
    // Emptied first so polling below sees only text the box copies.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    std::wstring copied;
    LiveRun run = run_box(nullptr, L"M", L"T", MB_YESNO, [&](HWND box) {
        PostMessageW(GetDlgItem(box, IDYES), WM_KEYDOWN, 'C', 0);
        // Polls up to 100 times 20 ms until the copy appears.
        for (int i = 0; i < 100 && copied.empty(); ++i, Sleep(20)) copied = clipboard_text();
        SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
    });
    keys[VK_CONTROL] = saved;
    SetKeyboardState(keys);
    const std::wstring rule = L"---------------------------\r\n";
    // Each button text is followed by three spaces, and rules separate the caption, message and
    // buttons.
    EXPECT_EQ(copied, rule + L"T\r\n" + rule + L"M\r\n" + rule + L"Yes   No   \r\n" + rule);
    EXPECT_EQ(run.result, IDYES);
}

TEST(OwnMessageBox, NoCaptionIsErrorAndSystemModalErrorIsTheSystemBox) {
    // With no caption the box is titled Error.
    LiveRun untitled = run_live(
        L"Error", [] { return ShowMessageBox(nullptr, nullptr, L"Untitled.", nullptr, MB_OK); },
        [](HWND box) { SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); });
    EXPECT_TRUE(untitled.found);
    EXPECT_EQ(untitled.result, IDOK);

    // With an error or warning icon plus MB_SYSTEMMODAL, the box has no control 1001 but shows the
    // message in some child, so it is the system's box.
    for (UINT icon : {MB_ICONERROR, MB_ICONWARNING}) {
        bool ownText = true, systemText = false;
        LiveRun system = run_box(nullptr, L"From the system.", L"System case",
                                 icon | MB_SYSTEMMODAL | MB_OKCANCEL, [&](HWND box) {
                                     ownText = GetDlgItem(box, 1001) != nullptr;
                                     for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                                         systemText = systemText || text_of(c) == L"From the system.";
                                     PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                                 });
        EXPECT_TRUE(system.found);
        EXPECT_FALSE(ownText);
        EXPECT_TRUE(systemText);
        EXPECT_EQ(system.result, IDCANCEL);
    }
    // A question with the system-modal bit is still the product's box.
    bool ownText = false;
    LiveRun own =
        run_box(nullptr, L"Ours.", L"Own modal", MB_ICONQUESTION | MB_SYSTEMMODAL | MB_OK, [&](HWND box) {
            ownText = item_text(box, 1001) == L"Ours.";
            SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        });
    EXPECT_TRUE(ownText);
    EXPECT_EQ(own.result, IDOK);
}

// The executor shows boxes with the progress window, a window of the UI
// thread, as owner: disabled while the box is open, centred on.
TEST(OwnMessageBox, OwnerOfAnotherThread) {
    // The owner belongs to this thread, so the loop below keeps pumping its messages while the
    // worker's box is open.
    HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 600, 400,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result =
            ShowMessageBox(nullptr, owner, L"From the executor.", L"Worker box", MB_OK | MB_ICONINFORMATION);
        done = true;
    });
    HWND box = nullptr;
    bool ownerDisabled = false, clicked = false;
    RECT boxRect{}, ownerRect{};
    DWORD foundAt = 0;
    for (DWORD start = GetTickCount(); !done && GetTickCount() - start < 10000;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        if (!box && (box = FindWindowW(L"#32770", L"Worker box")) != nullptr) foundAt = GetTickCount();
        // The owner is disabled once the box's window exists: give it a moment.
        if (box && !clicked && (!IsWindowEnabled(owner) || GetTickCount() - foundAt > 2000)) {
            EXPECT_EQ(GetWindow(box, GW_OWNER), owner);
            ownerDisabled = !IsWindowEnabled(owner);
            GetWindowRect(box, &boxRect);
            GetWindowRect(owner, &ownerRect);
            // Posted so the click is handled on the worker's thread, which owns the box.
            PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            clicked = true;
        }
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Centred: with an owner from 100 to 700 the centre is 400, so a box 300 wide must start at
    // 250; integer division on both sides.
    const int width = boxRect.right - boxRect.left, height = boxRect.bottom - boxRect.top;
    EXPECT_EQ(boxRect.left, (ownerRect.left + ownerRect.right) / 2 - width / 2);
    EXPECT_EQ(boxRect.top, (ownerRect.top + ownerRect.bottom) / 2 - height / 2);
    DestroyWindow(owner);
}

// Custom caption 4 together with kBoxHyperlink gives control 6666; it shares the text's brush but
// keeps the blue link colour.
TEST(OwnMessageBox, PositionTopmostAndColours) {
    MessageBoxParams params;
    params.x = 50;
    params.y = 60;
    params.backgroundColor = RGB(10, 20, 30);
    params.textColor = RGB(200, 100, 50);
    params.useCustomCaptions = TRUE;
    lstrcpyW(params.customCaptions[4], L"https://support.example/");
    RECT rect{};
    COLORREF textFore = 0, textBack = 0, linkFore = 0;
    LRESULT textBrush = 0, linkBrush = 0;
    bool topmost = false;
    LiveRun run =
        run_box(&params, L"Coloured.", L"Colours", MB_OK | MB_TOPMOST | kBoxHyperlink, [&](HWND box) {
            GetWindowRect(box, &rect);
            topmost = (GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            HDC dc = CreateCompatibleDC(nullptr);
            textBrush = SendMessageW(box, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(GetDlgItem(box, 1001)));
            textFore = GetTextColor(dc);
            textBack = GetBkColor(dc);
            linkBrush = SendMessageW(box, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(GetDlgItem(box, 6666)));
            linkFore = GetTextColor(dc);
            DeleteDC(dc);
            SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        });
    EXPECT_EQ(run.result, IDOK);
    EXPECT_TRUE(topmost);
    EXPECT_EQ(rect.left, 50);
    EXPECT_EQ(rect.top, 60);
    EXPECT_NE(textBrush, 0);
    EXPECT_EQ(textBrush, linkBrush);
    EXPECT_EQ(textFore, RGB(200, 100, 50));
    EXPECT_EQ(textBack, RGB(10, 20, 30));
    EXPECT_EQ(linkFore, RGB(0, 0, 255));
}

// Width of the colour bitmap, or of the mask for a monochrome icon; GetIconInfo hands back bitmaps
// the caller must delete, and failure gives 0.
int icon_edge(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// Layout at 96 and window at 144 is a factor of 1.5: the font height becomes the message font
// height times 1.5, truncated, and the icon 48; after WM_DPICHANGED to 192 the factor is 2 and the
// icon 64.
TEST(OwnMessageBox, WindowDpiScalesFontAndIcon) {
    MessageBoxParams params;
    params.layoutDpi = 96.0f;
    params.windowDpi = 144.0f;
    CXDialogTemplate box(nullptr, L"Sharper.", L"Dpi", MB_OK | MB_ICONWARNING, params);
    LOGFONTW font{};
    int iconAtOpen = 0;
    run_live(
        L"Dpi", [&box] { return box.Run(); },
        [&](HWND window) {
            auto handle = reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(window, 1001), WM_GETFONT, 0, 0));
            GetObjectW(handle, sizeof font, &font);
            iconAtOpen = icon_edge(box.Icon());
            SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), 0);
            SendMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
        });
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = 500;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
    EXPECT_EQ(font.lfHeight, static_cast<LONG>(metrics.lfMessageFont.lfHeight * 1.5f));
    EXPECT_EQ(iconAtOpen, 48);
    EXPECT_EQ(icon_edge(box.Icon()), 64);
}

}  // namespace
