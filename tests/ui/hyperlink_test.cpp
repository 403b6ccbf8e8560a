// Links on static controls of a plain window of the test's thread. Opening
// is observed through a stand-in program as target: it logs its start.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "hyperlink.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Property name the tests read directly: the first test expects it to hold the parent's own window
// procedure on the parent, and the attached CHyperLink on a control.
constexpr wchar_t kProperty[] = L"_Hyperlink_Object_Pointer_\\{AFEED740-CC6D-47c5-831D-9848FD916EEF}";

// Counts the hooks a link calls when it becomes active and inactive.
class CountingLink : public CHyperLink {
public:
    // Each hook only bumps its counter, so a test can count how often focus or the pointer made
    // the link active or inactive.
    void OnActivate() override { ++activations; }
    void OnDeactivate() override { ++deactivations; }
    int activations = 0, deactivations = 0;
};

// Each test gets a visible top-level STATIC window with two STATIC children, first at y 10 and
// second at y 40, each 200 by 20, and fresh link objects.
class HyperlinkTest : public testing::Test {
protected:
    void SetUp() override {
        parent = CreateWindowExW(0, L"STATIC", L"Links", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        // Read before any Attach, so a test can tell the parent's own procedure from the hook a
        // link puts in its place.
        original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC));
        first = add_static(L"first", 10);
        second = add_static(L"second", 40);
    }
    void TearDown() override {
        // Destroying the parent destroys its children too, which is when attached links detach;
        // IsWindow covers tests that already destroyed it.
        if (IsWindow(parent)) DestroyWindow(parent);
    }
    HWND add_static(const wchar_t* text, int y) {
        return CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE, 10, y, 200, 20, parent, nullptr,
                               nullptr, nullptr);
    }
    // Reads the font the control currently uses; a control that answers WM_GETFONT with null
    // counts as not underlined.
    bool underlined(HWND control) {
        LOGFONTW face{};
        auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        return font && GetObjectW(font, sizeof face, &face) && face.lfUnderline;
    }
    // Asks the parent for a static child's colours, as the system does before painting, and reads
    // back the text colour set in a scratch memory DC; once the parent is hooked, a link can
    // answer for its own control.
    COLORREF color_of(HWND control) {
        HDC dc = CreateCompatibleDC(nullptr);
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(control));
        const COLORREF color = GetTextColor(dc);
        DeleteDC(dc);
        return color;
    }
    // Links outlive their controls: the parent goes in TearDown, before them.
    CHyperLink a, b, c;
    CountingLink counting;
    HWND parent = nullptr, first = nullptr, second = nullptr;
    WNDPROC original = nullptr;
};

// A second link on the same parent must reuse the hook the first one installed rather than chain
// another over it.
TEST_F(HyperlinkTest, SecondLinkHooksTheParentOnce) {
    EXPECT_NE(GlobalFindAtomW(kProperty), 0);  // added when the process started
    ASSERT_TRUE(CHyperLink::Attach(&a, first));
    const auto hook = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC));
    EXPECT_NE(hook, original);
    ASSERT_TRUE(CHyperLink::Attach(&b, second));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC)), hook);
    // The parent's property still names its own procedure, not the hook.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetPropW(parent, kProperty)), original);
    EXPECT_EQ(GetPropW(first, kProperty), &a);
    // Static controls send click notifications only with SS_NOTIFY, so Attach is expected to turn
    // it on.
    EXPECT_TRUE(GetWindowLongPtrW(first, GWL_STYLE) & SS_NOTIFY);
    EXPECT_EQ(color_of(first), RGB(0, 0, 255));
    DestroyWindow(parent);  // both unhook on destruction
    // LinkCount is shared by all links, so zero here shows both detached while the parent was
    // destroyed.
    EXPECT_EQ(CHyperLink::LinkCount(), 0);
}

TEST_F(HyperlinkTest, PressMoveOffReleaseOpensNothing) {
    TempDir dir(L"qrlinkmove");
    const std::wstring log = dir / L"opened.log";
    // The target program writes to the file this variable names when it starts, so the tests check
    // that file instead of watching processes.
    SetEnvironmentVariableW(L"QR_ARGSLOG", log.c_str());
    CHyperLink& link = a;
    link.SetTarget((bin_dir() + L"qrargslog.exe").c_str());
    CHyperLink::Attach(&link, first);
    // The first move over the control starts hovering and captures the pointer, so the move off
    // the control below still reaches it.
    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(link.Hovering());
    EXPECT_EQ(GetCapture(), first);
    EXPECT_TRUE(underlined(first));
    SendMessageW(first, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // Off to the left: negative coordinates read unsigned are far outside.
    SendMessageW(first, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-3, 5));
    EXPECT_FALSE(link.Hovering());
    EXPECT_EQ(GetCapture(), nullptr);  // the release goes wherever the pointer is
    EXPECT_FALSE(underlined(first));
    // The release reaches the parent at y 150, far below the link, as a real release elsewhere
    // would.
    SendMessageW(parent, WM_LBUTTONUP, 0, MAKELPARAM(5, 150));
    // Gives a process that was wrongly started time to write its log before the check.
    Sleep(500);
    EXPECT_FALSE(file_exists(log));
    EXPECT_FALSE(link.Visited());
    SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
}

TEST_F(HyperlinkTest, SpaceOpensEnterDoesNotAndTheLinkTurnsPurple) {
    TempDir dir(L"qrlinkkey");
    const std::wstring log = dir / L"opened.log";
    SetEnvironmentVariableW(L"QR_ARGSLOG", log.c_str());
    CHyperLink& link = a;
    link.SetTarget((bin_dir() + L"qrargslog.exe").c_str());
    CHyperLink::Attach(&link, first);
    EXPECT_EQ(color_of(first), RGB(0, 0, 255));
    // Only the space bar opens the link; a key-up of Enter must leave it unvisited.
    SendMessageW(first, WM_KEYUP, VK_RETURN, 0);
    EXPECT_FALSE(link.Visited());
    SendMessageW(first, WM_KEYUP, VK_SPACE, 0);
    EXPECT_TRUE(link.Visited());
    // The program starts asynchronously, so this polls up to 200 times 50 ms, ten seconds at most,
    // until the log has content.
    for (int i = 0; i < 200 && read_file(log).empty(); ++i) Sleep(50);
    const std::string lines = read_file(log);
    // One start: the space bar's, none from Enter.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // Purple is the visited colour; before the key it was blue.
    EXPECT_EQ(color_of(first), RGB(128, 0, 128));
    EXPECT_EQ(color_of(second), 0u) << "not a link: the parent's own answer";
    SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
}

// The hand cursor is loaded while at least one link exists and released when the last one goes.
TEST_F(HyperlinkTest, CursorIsHeldWhileLinksExist) {
    ASSERT_EQ(CHyperLink::LinkCount(), 0);
    EXPECT_EQ(CHyperLink::LinkCursor(), nullptr);
    CHyperLink::Attach(&a, first);
    CHyperLink::Attach(&b, second);
    EXPECT_EQ(CHyperLink::LinkCount(), 2);
    EXPECT_EQ(CHyperLink::LinkCursor(), LoadCursorW(nullptr, IDC_HAND));
    // TRUE from WM_SETCURSOR with HTCLIENT means the link set the cursor itself rather than
    // leaving it to default handling.
    EXPECT_EQ(SendMessageW(first, WM_SETCURSOR, reinterpret_cast<WPARAM>(first),
                           MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    DestroyWindow(first);
    EXPECT_EQ(CHyperLink::LinkCount(), 1);
    EXPECT_NE(CHyperLink::LinkCursor(), nullptr);
    DestroyWindow(second);
    EXPECT_EQ(CHyperLink::LinkCount(), 0);
    EXPECT_EQ(CHyperLink::LinkCursor(), nullptr);
    // Attaching after the count fell to zero loads the cursor again.
    CHyperLink::Attach(&c, add_static(L"third", 70));
    EXPECT_NE(CHyperLink::LinkCursor(), nullptr);
}

TEST_F(HyperlinkTest, FocusAndPointerActivateTheLink) {
    CHyperLink::Attach(&counting, first);
    SetForegroundWindow(parent);
    SetFocus(first);
    EXPECT_EQ(GetFocus(), first);
    EXPECT_EQ(counting.activations, 1);
    SetFocus(parent);
    EXPECT_EQ(counting.deactivations, 1);
    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(counting.activations, 2);
    // x 500 lies past the 200-pixel-wide control, so this move ends hovering and counts a second
    // deactivation.
    SendMessageW(first, WM_MOUSEMOVE, 0, MAKELPARAM(500, 5));
    EXPECT_EQ(counting.deactivations, 2);
    EXPECT_FALSE(counting.Hovering());
}

// Real pointer input: the release lands where the pointer is, so a press
// on the link that ends elsewhere opens nothing, while one that ends on the
// link opens it (the control case that shows the input reaches the link).
void pointer(HWND window, POINT client, DWORD flags) {
    // Absolute input maps 0 to 65535 onto the primary screen, so client pixels are scaled by 65536
    // over the screen size; on a 1920-wide screen x 960 becomes 32768, and the +1 keeps rounding
    // from landing one pixel short.
    ClientToScreen(window, &client);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(client.x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
    input.mi.dy = MulDiv(client.y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    SendInput(1, &input, sizeof input);
    // Pumps this thread's messages for 150 ms so the injected input is delivered before the next
    // step; each wait wakes on input or after 20 ms.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 150;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
}

TEST_F(HyperlinkTest, RealPressReleasedElsewhereOpensNothing) {
    TempDir dir(L"qrlinkreal");
    const std::wstring log = dir / L"opened.log";
    SetEnvironmentVariableW(L"QR_ARGSLOG", log.c_str());
    a.SetTarget((bin_dir() + L"qrargslog.exe").c_str());
    CHyperLink::Attach(&a, first);
    SetForegroundWindow(parent);
    pointer(first, {5, 5}, 0);
    pointer(first, {6, 6}, 0);
    // Whether two real moves over the link started hovering shows, at the end, whether pointer
    // input reaches windows at all.
    const bool hovered = a.Hovering();
    pointer(first, {6, 6}, MOUSEEVENTF_LEFTDOWN);
    pointer(parent, {300, 150}, 0);
    EXPECT_FALSE(a.Hovering());
    pointer(parent, {300, 150}, MOUSEEVENTF_LEFTUP);
    Sleep(500);
    EXPECT_FALSE(a.Visited());
    EXPECT_FALSE(file_exists(log));

    // The control case: press and release both on the link, which must open it.
    pointer(first, {6, 6}, 0);
    pointer(first, {7, 7}, MOUSEEVENTF_LEFTDOWN);
    pointer(first, {7, 7}, MOUSEEVENTF_LEFTUP);
    // With neither hovering nor a visit, input never reached the window, so the test is skipped
    // rather than failed.
    if (!hovered && !a.Visited()) GTEST_SKIP() << "pointer input does not reach windows on this display";
    EXPECT_TRUE(hovered);
    EXPECT_TRUE(a.Visited());
    for (int i = 0; i < 200 && read_file(log).empty(); ++i) Sleep(50);
    EXPECT_FALSE(read_file(log).empty());
    SetEnvironmentVariableW(L"QR_ARGSLOG", nullptr);
}

}  // namespace
