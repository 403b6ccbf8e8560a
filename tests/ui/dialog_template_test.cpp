// The box's template as built, read back from the DLGTEMPLATE memory, and
// its layout as numbers for a few fixed inputs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "box_cases.h"
#include "dialog_template.h"
#include "message_box.h"

namespace {

// One control as the dialog manager will read it.
struct ParsedItem {
    // Fields follow DLGITEMTEMPLATE order: style before exStyle, then position and size in dialog
    // units, then id.
    DWORD style, exStyle;
    short x, y, cx, cy;
    // classMarker 0xFFFF means classAtom is a class ordinal rather than a name; push_buttons
    // treats atom 0x0080 as a button.
    WORD id, classMarker, classAtom;
    std::wstring caption;
    // The word after the caption, counting extra creation bytes; every test expects 0, so parse
    // skips none.
    WORD extra;
};

// The template header, then its items; parse always reads pointSize and face, so it assumes the
// font fields are present.
struct ParsedTemplate {
    DWORD style, exStyle;
    WORD count;
    short x, y, cx, cy;
    WORD menu, windowClass;
    std::wstring title;
    WORD pointSize;
    std::wstring face;
    std::vector<ParsedItem> items;
};

// Sequential cursor over the template bytes. get copies through memcpy, so fields at any address
// read without an aligned load, and align rounds the offset from base_ up to a multiple of 4,
// where each item starts.
class Reader {
public:
    explicit Reader(const BYTE* base) : base_(base), at_(base) {}
    template <typename T>
    T get() {
        T value;
        memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::wstring text() {
        std::wstring value;
        // Reads UTF-16 units up to the terminating zero, which is consumed but not stored; the
        // block must hold a terminator.
        for (wchar_t c; (c = get<wchar_t>()) != 0;) value += c;
        return value;
    }
    // Example: at offset 37 from base, (37 + 3) & ~3 gives 40; an offset already at 40 stays 40.
    void align() { at_ = base_ + ((at_ - base_ + 3) & ~3); }

private:
    const BYTE* base_;
    const BYTE* at_;
};

// Locks the block for the whole read and unlocks before returning; the parsed copy owns its
// strings, so it outlives the lock. Items are read exactly count times.
ParsedTemplate parse(HLOCAL block) {
    ParsedTemplate t{};
    auto* base = static_cast<const BYTE*>(LocalLock(block));
    Reader in(base);
    t.style = in.get<DWORD>();
    t.exStyle = in.get<DWORD>();
    t.count = in.get<WORD>();
    t.x = in.get<short>();
    t.y = in.get<short>();
    t.cx = in.get<short>();
    t.cy = in.get<short>();
    t.menu = in.get<WORD>();
    t.windowClass = in.get<WORD>();
    t.title = in.text();
    t.pointSize = in.get<WORD>();
    t.face = in.text();
    for (WORD i = 0; i < t.count; ++i) {
        // Only items are aligned; the header and its strings are read without padding.
        in.align();
        ParsedItem item{};
        item.style = in.get<DWORD>();
        item.exStyle = in.get<DWORD>();
        item.x = in.get<short>();
        item.y = in.get<short>();
        item.cx = in.get<short>();
        item.cy = in.get<short>();
        item.id = in.get<WORD>();
        item.classMarker = in.get<WORD>();
        item.classAtom = in.get<WORD>();
        item.caption = in.text();
        item.extra = in.get<WORD>();
        t.items.push_back(item);
    }
    LocalUnlock(block);
    return t;
}

// Keeps template order, which the test compares against the left-to-right expectation. Id 5555 is
// left out because the check box under the text also has atom 0x0080.
std::vector<const ParsedItem*> push_buttons(const ParsedTemplate& t) {
    std::vector<const ParsedItem*> buttons;
    for (const ParsedItem& item : t.items)
        if (item.classAtom == 0x0080 && item.id != 5555) buttons.push_back(&item);
    return buttons;
}

// Returns the first item with the id, or nullptr; the pointer is valid only while t lives.
const ParsedItem* find(const ParsedTemplate& t, WORD id) {
    for (const ParsedItem& item : t.items)
        if (item.id == id) return &item;
    return nullptr;
}

// Runs every shared case through the builder and reads the template back byte by byte. This checks
// which controls exist, their ids, captions, order and styles, not their layout.
TEST(DialogTemplate, ButtonSetsIdsStylesAndDefaults) {
    for (const box_cases::Case& c : box_cases::all()) {
        SCOPED_TRACE(c.name);
        const MessageBoxParams params = box_cases::params_for(c);
        CXDialogTemplate box(nullptr, L"Message", L"Title", c.style, params);
        unique_local_memory block = box.BuildTemplate();
        ASSERT_TRUE(block);
        const ParsedTemplate t = parse(block.get());
        EXPECT_EQ(t.style, 0x90C808C0u);
        EXPECT_EQ(t.exStyle, 0u);
        EXPECT_EQ(t.x, 0);
        EXPECT_EQ(t.y, 0);
        EXPECT_EQ(t.menu, 0);
        EXPECT_EQ(t.windowClass, 0);
        EXPECT_EQ(t.title, L"Title");
        // count must agree both with the items actually parsed and with the builder's own item
        // list.
        EXPECT_EQ(t.count, t.items.size());
        EXPECT_EQ(t.count, box.Items().size());

        const auto buttons = push_buttons(t);
        ASSERT_EQ(buttons.size(), c.buttons.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->caption, c.buttons[i].first);
            EXPECT_EQ(buttons[i]->id, c.buttons[i].second);
            // The default button's style differs from the others only by its low bit; every other
            // button has the plain style.
            EXPECT_EQ(buttons[i]->style, buttons[i]->id == c.defaultId ? 0x50010001u : 0x50010000u) << i;
            if (i > 0) {
                EXPECT_GT(buttons[i]->x, buttons[i - 1]->x);  // left to right
            }
        }
        EXPECT_EQ(box.DefaultId(), c.defaultId);
        for (const ParsedItem& item : t.items) {
            // Every control, text and buttons alike, uses an ordinal class.
            EXPECT_EQ(item.classMarker, 0xFFFF);
            EXPECT_EQ(item.exStyle, 0u);
            EXPECT_EQ(item.extra, 0);
        }
        // 1001 is the message text and 1000 the icon; both use atom 0x0082.
        const ParsedItem* text = find(t, 1001);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->classAtom, 0x0082);
        EXPECT_EQ(text->style, 0x50000000u);
        EXPECT_EQ(text->caption, L"Message");
        // The icon control exists exactly when an icon loaded.
        const ParsedItem* icon = find(t, 1000);
        // Either an icon bit in the style or an explicit icon id must produce it; in "error icon
        // 201" params_for sets iconId 201.
        EXPECT_EQ(icon != nullptr, (c.style & MB_ICONMASK) != 0 || params.iconId != 0);
        if (icon) {
            EXPECT_EQ(icon->classAtom, 0x0082);
            EXPECT_EQ(icon->style, 0x50000000u);
        }
    }
}

// Each case sets two under-text options but expects one control: with kBoxDontAskAgain and
// kBoxHyperlink the check box 5555 is chosen, with kBoxHyperlink and kBoxDontShowAgain the link
// 6666. Captions end in CR LF.
TEST(DialogTemplate, ControlsUnderTheTextAndSystemModal) {
    struct Case {
        UINT style;
        WORD id;
        WORD classAtom;
        DWORD controlStyle;
        std::wstring caption;
    } cases[] = {
        {MB_YESNO | kBoxDontAskAgain | kBoxHyperlink, 5555, 0x0080, 0x50012403, L"Don't ask me again\r\n"},
        {MB_YESNO | kBoxHyperlink | kBoxDontShowAgain, 6666, 0x0082, 0x50010080,
         L"https://www.example.com\r\n"},
        {MB_OK | kBoxDontShowAgain, 5555, 0x0080, 0x50012403, L"Don't show again\r\n"},
    };
    for (const Case& c : cases) {
        CXDialogTemplate box(nullptr, L"Text", L"Title", c.style, MessageBoxParams{});
        unique_local_memory block = box.BuildTemplate();
        const ParsedTemplate t = parse(block.get());
        const ParsedItem* item = find(t, c.id);
        ASSERT_NE(item, nullptr) << c.id;
        EXPECT_EQ(item->classAtom, c.classAtom);
        EXPECT_EQ(item->style, c.controlStyle);
        EXPECT_EQ(item->caption, c.caption);
        // Only one control goes under the text.
        EXPECT_EQ(find(t, c.id == 5555 ? 6666 : 5555), nullptr);
    }
    // Adding MB_SYSTEMMODAL sets one extra bit, value 2, in the dialog style compared with the
    // loop above.
    CXDialogTemplate modal(nullptr, L"Text", L"Title", MB_OK | MB_SYSTEMMODAL | MB_ICONQUESTION,
                           MessageBoxParams{});
    EXPECT_EQ(parse(modal.BuildTemplate().get()).style, 0x90C808C2u);
}

TEST(DialogTemplate, CaptionsTitleAndTextSources) {
    // No caption: "Error". Ids for text and caption come from the string
    // table (here the product's: 136 is the product name setting).
    CXDialogTemplate untitled(nullptr, L"Text", nullptr, MB_OK, MessageBoxParams{});
    EXPECT_EQ(untitled.Title(), L"Error");
    // MAKEINTRESOURCEW passes the ids as ordinals, so text and title are loaded from the running
    // module's string table.
    CXDialogTemplate byId(nullptr, MAKEINTRESOURCEW(136), MAKEINTRESOURCEW(59999), MB_OK, MessageBoxParams{});
    wchar_t product[256] = {};
    // The expected text is loaded the same way, so the check holds whatever that table contains.
    LoadStringW(GetModuleHandleW(nullptr), 136, product, 256);
    EXPECT_EQ(byId.Text(), product);
    EXPECT_EQ(byId.Title(), L"");  // a missing id gives an empty text

    // The Report caption: the record's text, not replaced by custom captions.
    MessageBoxParams params;
    params.reportCallback = box_cases::report_nothing;
    lstrcpyW(params.reportCaption, L"Send report");
    params.useCustomCaptions = TRUE;
    lstrcpyW(params.customCaptions[12], L"Ignored");
    lstrcpyW(params.customCaptions[9], L"Nope");
    CXDialogTemplate custom(nullptr, L"Text", L"Title", MB_YESNO, params);
    // Slot 12 keeps the report caption even with a custom one set there; slot 9 takes its custom
    // text, and the untouched slot 17 keeps &Yes.
    EXPECT_EQ(custom.Caption(12), L"Send report");
    EXPECT_EQ(custom.Caption(9), L"Nope");
    EXPECT_EQ(custom.Caption(17), L"&Yes");
    // 301 is the Re&port button and 7 the No button, so the captions reach the controls
    // themselves, not just Caption().
    EXPECT_EQ(custom.Item(301)->caption, L"Send report");
    EXPECT_EQ(custom.Item(7)->caption, L"Nope");
}

// Measures like the box: the message font of the system on a display DC.
struct Measure {
    // Selects the system message font into a display DC so extents match what the box measures;
    // the destructor puts the old object back before deleting the DC and font.
    Measure() {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = 500;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
        font = CreateFontIndirectW(&metrics.lfMessageFont);
        dc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
        old = SelectObject(dc, font);
    }
    ~Measure() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(font);
    }
    // DT_CALCRECT wraps within a limit-wide rectangle and returns the needed size without drawing;
    // DT_NOPREFIX counts & as a character.
    SIZE text(const std::wstring& s, int limit) const {
        RECT r = {0, 0, limit, limit};
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r,
                  DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
        return {r.right, r.bottom};
    }
    // Single line with prefix handling on, so the & marker in a caption such as &Yes adds no
    // width.
    int button(const std::wstring& s) const {
        RECT r = {0, 0, 0, 0};
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, DT_CALCRECT | DT_SINGLELINE);
        return r.right;
    }
    HFONT font;
    HDC dc;
    HGDIOBJ old;
};

// Returns {-1, -1, -1, -1} for an absent id, so a missing control fails a comparison instead of
// dereferencing null.
RECT pixels(const CXDialogTemplate& box, WORD id) {
    const CXDialogItem* item = box.Item(id);
    return item ? item->pixels : RECT{-1, -1, -1, -1};
}

TEST(DialogLayout, ClassicLookWithoutIcon) {
    Measure m;
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    const std::wstring text = L"A short message.";
    CXDialogTemplate box(nullptr, text.c_str(), L"T", MB_OKCANCEL, MessageBoxParams{});
    const BoxMetrics& k = box.Metrics();
    EXPECT_EQ(k.minButtonWidth, 80);
    EXPECT_EQ(k.buttonHeight, 25);
    EXPECT_EQ(k.buttonGap, 10);
    EXPECT_EQ(k.spaceAbove, 14);
    EXPECT_EQ(k.spaceBelow, 12);
    EXPECT_EQ(k.countdownAllowance, MulDiv(13, k.baseX, 4));
    const SIZE t = m.text(text, screen / 2 + 80), w = m.text(L"WWWWW", screen / 2 + 80);
    // Text sits at 16,16, widened by five W characters; its bottom adds 24 plus 5, so a 13-pixel
    // line ends at 42.
    const RECT expectedText = {16, 16, 16 + t.cx + w.cx, t.cy + 24 + 5};
    EXPECT_TRUE(EqualRect(&expectedText, &box.Item(1001)->pixels));
    EXPECT_EQ(box.Item(1000), nullptr);
    // Each button is its caption width plus 20, never under 80; two such buttons make a row of 80
    // + 10 + 80 = 170.
    const int okWidth = std::max(m.button(L"OK") + 20, 80),
              cancelWidth = std::max(m.button(L"Cancel") + 20, 80);
    const int row = okWidth + 10 + cancelWidth;
    // The client covers the text's right edge or the button row with 16 on each side, whichever is
    // wider.
    const int clientWidth = std::max<int>(t.cx + w.cx + 16, row + 32);
    EXPECT_EQ(box.ClientSize().cx, clientWidth);
    const int top = expectedText.bottom + 14;
    EXPECT_EQ(box.ClientSize().cy, top + 25 + 12);
    // Centred: with client width 250 and a 170 row, OK starts at 40.
    const RECT ok = {(clientWidth - row) / 2, top, (clientWidth - row) / 2 + okWidth, top + 25};
    EXPECT_TRUE(EqualRect(&ok, &box.Item(1)->pixels));
    EXPECT_EQ(pixels(box, 2).left, ok.right + 10);
    // Dialog units: x * 4 / bx, y * 8 / by.
    const CXDialogItem* item = box.Item(2);
    // Pixel-to-unit conversion truncates: 81 pixels at baseX 7 give 46 units.
    EXPECT_EQ(item->x, item->pixels.left * 4 / k.baseX);
    EXPECT_EQ(item->y, item->pixels.top * 8 / k.baseY);
    EXPECT_EQ(item->cx, (item->pixels.right - item->pixels.left) * 4 / k.baseX);
    EXPECT_EQ(item->cy, 25 * 8 / k.baseY);
    EXPECT_EQ(box.DialogCx(), clientWidth * 4 / k.baseX);
    EXPECT_EQ(box.DialogCy(), box.ClientSize().cy * 8 / k.baseY);
    // The dialog's font: the message font by point size and face.
    const ParsedTemplate parsed = parse(box.BuildTemplate().get());
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = 500;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
    // The point size comes from the negative logical height; lfHeight -12 at 96 DPI gives 9.
    EXPECT_EQ(parsed.pointSize, -MulDiv(metrics.lfMessageFont.lfHeight, 72, GetDeviceCaps(m.dc, LOGPIXELSY)));
    EXPECT_EQ(parsed.face, metrics.lfMessageFont.lfFaceName);
    EXPECT_EQ(parsed.cx, box.DialogCx());
    EXPECT_EQ(parsed.cy, box.DialogCy());
}

TEST(DialogLayout, ModernLookWithIconAndSeveralLines) {
    Measure m;
    const int screen = GetSystemMetrics(SM_CXSCREEN), icon = GetSystemMetrics(SM_CXICON);
    const std::wstring text = L"First line of the message.\nSecond line.\nThird line.";
    MessageBoxParams params;
    params.options = kBoxModernLook;
    CXDialogTemplate box(nullptr, text.c_str(), L"T", MB_OK | MB_ICONERROR, params);
    const BoxMetrics& k = box.Metrics();
    EXPECT_EQ(k.minButtonWidth, 80 + MulDiv(6, k.baseX, 4));
    EXPECT_EQ(k.buttonHeight, 25 + MulDiv(1, k.baseY, 8));
    // The wrap limit drops 10 below half the screen and also loses the icon width plus 16, unlike
    // the classic screen/2 + 80.
    const int limit = screen / 2 - 10 - (icon + 16);
    const SIZE t = m.text(text, limit), w = m.text(L"WWWWW", limit);
    // The text must wrap to more than one line, or the height check could not tell lines apart.
    ASSERT_GT(t.cy, w.cy);
    // Moved right past the icon and up to the icon's margin, height kept.
    const int height = (t.cy + 24 + 5 + 32) - 32;  // bottom minus the modern top
    const RECT expectedText = {16 + 24 + icon, 24, 16 + 24 + icon + t.cx + w.cx, 24 + height};
    EXPECT_TRUE(EqualRect(&expectedText, &box.Item(1001)->pixels));
    // The icon rectangle is 2 pixels larger than the system icon in each direction, placed at
    // 24,24.
    const RECT expectedIcon = {24, 24, 24 + icon + 2, 24 + GetSystemMetrics(SM_CYICON) + 2};
    EXPECT_TRUE(EqualRect(&expectedIcon, &box.Item(1000)->pixels));
    const int okWidth = std::max(m.button(L"OK") + 20, k.minButtonWidth);
    const int clientWidth = std::max<int>(expectedText.right + 24, okWidth + 32);
    EXPECT_EQ(box.ClientSize().cx, clientWidth);
    // Buttons start 14 below whichever ends lower, text or icon.
    const int top = std::max<int>(expectedText.bottom, expectedIcon.bottom) + 14;
    // Right-aligned with the modern look.
    const RECT ok = {clientWidth - okWidth - 16, top, clientWidth - 16, top + k.buttonHeight};
    EXPECT_TRUE(EqualRect(&ok, &box.Item(1)->pixels));
}

// Narrow width with right-aligned buttons and a hyperlink taken from custom slot 4; the second
// half checks a check-box layout at 144 DPI.
TEST(DialogLayout, HyperlinkLineAndCheckBoxAtScale) {
    Measure m;
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    const int limit = screen / 3;  // narrow option
    MessageBoxParams params;
    params.options = kBoxNarrow | kBoxRightAlignButtons;
    params.useCustomCaptions = TRUE;
    lstrcpyW(params.customCaptions[4], L"https://support.example/error?code=5");
    CXDialogTemplate link(nullptr, L"Text", L"T", MB_OK | kBoxHyperlink, params);
    const SIZE t = m.text(L"Text", limit), w = m.text(L"WWWWW", limit);
    // With the link, the text's bottom adds a W-line height instead of 5.
    const RECT text = {16, 16, 16 + t.cx + w.cx, t.cy + 24 + w.cy};
    EXPECT_TRUE(EqualRect(&text, &link.Item(1001)->pixels));
    const SIZE l = m.text(L"https://support.example/error?code=5", limit);
    // The link line starts one pixel above the text's bottom.
    const RECT line = {16, text.bottom - 1, 16 + l.cx + w.cx, text.bottom - 1 + l.cy};
    EXPECT_TRUE(EqualRect(&line, &link.Item(6666)->pixels));
    const int linkExtent = std::max(m.button(L"https://support.example/error?code=5") + 20, 80) +
                           MulDiv(10, link.Metrics().baseY, 8);  // slot-4 button width + L
    const int okWidth = std::max(m.button(L"OK") + 20, 80);
    int clientWidth = std::max<int>({t.cx + w.cx + 16, line.right, okWidth + 32});
    // When the slot-4 extent beats every other width, the client is widened to that extent plus
    // 16.
    if (clientWidth < linkExtent) clientWidth = linkExtent + 16;
    EXPECT_EQ(link.ClientSize().cx, clientWidth);
    // Buttons start one more line height plus 14 below the link.
    EXPECT_EQ(link.Item(1)->pixels.top, line.bottom + w.cy + 14);
    EXPECT_EQ(link.Item(1)->pixels.right, clientWidth - 16);

    // At 144 DPI: lengths scaled and the control starts at the text's bottom.
    MessageBoxParams scaled;
    scaled.layoutDpi = 144.0f;
    CXDialogTemplate check(nullptr, L"Text", L"T", MB_YESNO | kBoxDontAskAgain, scaled);
    const BoxMetrics& k = check.Metrics();
    // At 144 DPI every length is 1.5 times the classic value, truncated: 25 becomes 37.
    EXPECT_EQ(k.minButtonWidth, 120);
    EXPECT_EQ(k.buttonHeight, 37);
    EXPECT_EQ(k.buttonGap, 15);
    EXPECT_EQ(k.spaceAbove, 21);
    EXPECT_EQ(k.spaceBelow, 18);
    const SIZE tw = m.text(L"Text", screen / 2 + 80), ww = m.text(L"WWWWW", screen / 2 + 80);
    // Without a link, the text's bottom is t.cy + 24 only.
    const RECT text2 = {16, 16, 16 + tw.cx + ww.cx, tw.cy + 24};
    EXPECT_TRUE(EqualRect(&text2, &check.Item(1001)->pixels));
    const SIZE c = m.text(L"Don't ask me again\r\n", screen / 2 + 80);
    const int unit = MulDiv(10, k.baseY, 8);
    // The check box is two units wider than its text and its height rounds up to whole units: c.cy
    // 15 with unit 20 gives 20.
    const RECT box = {16, text2.bottom, 16 + c.cx + ww.cx + 2 * unit,
                      text2.bottom + (c.cy + unit - 1) / unit * unit};
    EXPECT_TRUE(EqualRect(&box, &check.Item(5555)->pixels));
    EXPECT_EQ(check.Item(6)->pixels.top, box.bottom + 21);
    EXPECT_EQ(check.Item(6)->pixels.bottom - check.Item(6)->pixels.top, 37);
    EXPECT_EQ(check.Item(7)->pixels.left, check.Item(6)->pixels.right + 15);
}

// The countdown allowance is added to the usual max(caption + 20, 80) width, not used as a
// minimum.
TEST(DialogLayout, CountdownWidensEveryButton) {
    Measure m;
    MessageBoxParams params;
    params.autoPressSeconds = 5;
    CXDialogTemplate box(nullptr, L"Text", L"T", MB_OK, params);
    const int width = std::max(m.button(L"OK") + 20, 80) + box.Metrics().countdownAllowance;
    EXPECT_EQ(box.Item(1)->pixels.right - box.Item(1)->pixels.left, width);
}

}  // namespace
