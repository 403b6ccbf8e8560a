/*
 * Turns the box's words and style into placed controls. The constructor loads texts and captions,
 * measures the message font on a display DC, derives the pixel metrics from that font and the
 * layout DPI, then runs Layout. Layout stacks the icon, the text, the optional check box or link
 * and the button row in pixels through AddItem. Only at its end does it convert every item and the
 * dialog size to dialog units.
 */
#include "dialog_template.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT kMeasureFlags = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;

constexpr DWORD kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE;
constexpr DWORD kHyperlinkStyle = kChildStyle | WS_TABSTOP | SS_NOPREFIX;
constexpr DWORD kCheckBoxStyle = kChildStyle | WS_TABSTOP | BS_AUTOCHECKBOX | BS_TOP | BS_MULTILINE;
constexpr DWORD kButtonStyle = kChildStyle | WS_TABSTOP;

using unique_dc = unique_handle<simple_handle_traits<HDC, &DeleteDC>>;

// Wraps text at limit pixels wide and returns the size DrawTextW computes; with no DC the result
// is limit by limit.
SIZE measure(HDC dc, const std::wstring& text, int limit) {
    RECT box = {0, 0, limit, limit};
    if (dc) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, kMeasureFlags);
    return {box.right - box.left, box.bottom - box.top};
}

}  // namespace

// Order matters: captions must exist before Layout sizes buttons from them, and the font must be
// selected into the DC before metrics are read, since every pixel length derives from them.
CXDialogTemplate::CXDialogTemplate(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                                   const MessageBoxParams& params)
    : params_(params), style_(style), owner_(owner) {
    autoPress_ = params_.autoPressSeconds;
    disable_ = params_.disableSeconds;
    dialogStyle_ = kDialogStyle | ((style & MB_SYSTEMMODAL) ? DS_SYSMODAL : 0);
    // When several bits are set, the don't-ask-again check box wins over the link, which wins over
    // the don't-show-again check box.
    if (style & kBoxDontAskAgain)
        under_ = Under::dontAskAgain;
    else if (style & kBoxHyperlink)
        under_ = Under::hyperlink;
    else if (style & kBoxDontShowAgain)
        under_ = Under::dontShowAgain;

    LoadTexts(text, caption);
    const std::wstring buttonList = LoadButtonList();
    LoadCaptions();

    // An explicit colour wins; otherwise the modern look paints with the window colour; with
    // neither, no brush is made.
    if (params_.backgroundColor != CLR_INVALID)
        brush_.reset(CreateSolidBrush(params_.backgroundColor));
    else if (params_.options & kBoxModernLook)
        brush_.reset(CreateSolidBrush(GetSysColor(COLOR_WINDOW)));

    unique_dc dc(CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr));
    HGDIOBJ old = nullptr;
    if (MeasureFont() && dc) old = SelectObject(dc.get(), font_.get());
    if (dc) {
        SIZE alphabet{};
        static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        GetTextExtentPoint32W(dc.get(), kAlphabet, 52, &alphabet);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc.get(), &metrics);
        // Average character width, rounded: an alphabet 364 pixels wide gives (14 + 1) / 2 = 7.
        metrics_.baseX = (alphabet.cx / 26 + 1) / 2;
        metrics_.baseY = metrics.tmHeight;
        const int pixelsY = GetDeviceCaps(dc.get(), LOGPIXELSY);
        // A height of -12 at 96 pixels per inch gives 9 points; anything below 1 becomes 1.
        pointSize_ = static_cast<WORD>(std::max(1, -MulDiv(messageFace_.lfHeight, 72, pixelsY)));
    }
    // Without a DC, or with zero measurements, the system's dialog base units stand in.
    if (metrics_.baseX <= 0 || metrics_.baseY <= 0) {
        const LONG units = GetDialogBaseUnits();
        metrics_.baseX = LOWORD(units);
        metrics_.baseY = HIWORD(units);
    }
    faceName_.assign(messageFace_.lfFaceName, wcsnlen(messageFace_.lfFaceName, 31));

    const float scale = params_.layoutDpi / 96.0f;
    const bool modern = (params_.options & kBoxModernLook) != 0;
    // 80 pixels at 96 DPI scale with the layout: 1.5 at 144 DPI gives 120; the modern look adds
    // 6/4 of the base width, 11 more at a base of 7.
    metrics_.minButtonWidth = static_cast<int>(80 * scale) + (modern ? MulDiv(6, metrics_.baseX, 4) : 0);
    metrics_.buttonHeight = static_cast<int>(25 * scale) + (modern ? MulDiv(1, metrics_.baseY, 8) : 0);
    metrics_.buttonGap = static_cast<int>(10 * scale);
    metrics_.spaceAbove = static_cast<int>(14 * scale);
    metrics_.spaceBelow = static_cast<int>(12 * scale);
    // 13 horizontal and 10 vertical dialog units in pixels: with base units 7 and 16, these are 23
    // and 20.
    metrics_.countdownAllowance = MulDiv(13, metrics_.baseX, 4);
    metrics_.checkUnit = MulDiv(10, metrics_.baseY, 8);

    Layout(dc.get(), buttonList);
    if (old) SelectObject(dc.get(), old);
}

CXDialogTemplate::~CXDialogTemplate() = default;

const CXDialogItem* CXDialogTemplate::Item(WORD id) const {
    for (const auto& item : items_)
        if (item->id == id) return item.get();
    return nullptr;
}

bool CXDialogTemplate::MeasureFont() {
    // The size before Windows Vista: accepted by every version.
    static constexpr UINT kNonClientMetricsSize = 500;
    // Fails to compile if the fields before iPaddedBorderWidth do not span exactly those 500
    // bytes.
    static_assert(offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth) == kNonClientMetricsSize);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = kNonClientMetricsSize;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, kNonClientMetricsSize, &metrics, 0))
        messageFace_ = metrics.lfMessageFont;
    else
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof messageFace_, &messageFace_);
    font_.reset(CreateFontIndirectW(&messageFace_));
    return static_cast<bool>(font_);
}

int CXDialogTemplate::ButtonWidth(HDC dc, const std::wstring& caption) const {
    RECT box = {0, 0, 0, 0};
    if (dc)
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &box, DT_CALCRECT | DT_SINGLELINE);
    // 20 pixels of padding around the single-line caption, never less than the minimum: a 45-pixel
    // caption gets 80. Every button, not only the default, reserves room for the countdown when
    // auto-press is set.
    const int width = std::max(static_cast<int>(box.right - box.left) + 20, metrics_.minButtonWidth);
    return width + (params_.autoPressSeconds != 0 ? metrics_.countdownAllowance : 0);
}

// Items keep pixel rectangles; dialog units are filled in only by Layout's final pass, so an item
// added after it keeps zeros.
void CXDialogTemplate::AddItem(WORD classAtom, WORD id, DWORD style, const RECT& pixels,
                               std::wstring caption) {
    items_.push_back(std::make_unique<CXDialogItem>(classAtom, id, style, pixels, std::move(caption)));
}

void CXDialogTemplate::Layout(HDC dc, const std::wstring& buttonList) {
    const bool modern = (params_.options & kBoxModernLook) != 0;
    const bool rightAligned = modern || (params_.options & kBoxRightAlignButtons);
    const float scale = params_.layoutDpi / 96.0f;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int iconWidth = GetSystemMetrics(SM_CXICON), iconHeight = GetSystemMetrics(SM_CYICON);

    for (int slot = 0; slot < kCaptionSlotCount; ++slot)
        buttonWidths_[slot] = ButtonWidth(dc, captions_[slot]);

    // The wrap width: on a 1920-pixel screen 1040 classic, 950 modern or 640 narrow, less the icon
    // width and 16 pixels when the style has icon bits.
    int limit = modern ? screenWidth / 2 - 10 : screenWidth / 2 + 80;
    if (params_.options & kBoxNarrow) limit = screenWidth / 3;
    if (style_ & MB_ICONMASK) limit -= iconWidth + 16;

    const SIZE textSize = measure(dc, text_, limit);
    const SIZE wide = measure(dc, L"WWWWW", limit);
    const int tw = textSize.cx, th = textSize.cy, ww = wide.cx, lh = wide.cy;

    // The space under the text: a little without a control, a line for the
    // link; the modern look adds its wider margin in every case.
    RECT text = {16, modern ? 32 : 16, 16 + tw + ww, th + 24};
    if (under_ == Under::none)
        text.bottom += 5;
    else if (under_ == Under::hyperlink)
        text.bottom += lh;
    if (modern) text.bottom += 32;
    int clientWidth = tw + ww + 16 + (modern ? 16 : 0);

    // Loads at the system icon size; icon_ must be set before the check below decides whether the
    // text shifts.
    ChooseIcon(iconWidth);
    int iconBottom = 0;
    if (icon_) {
        const int margin = modern ? 24 : 8;
        // With a 32-pixel icon and the classic margin of 8, the text's left edge moves from 16 to
        // 56.
        OffsetRect(&text, margin + iconWidth, 0);
        clientWidth = text.right + 8 + (modern ? 16 : 0);
        const RECT icon = {margin, margin, margin + iconWidth + 2, margin + iconHeight + 2};
        AddItem(kClassStatic, kIdBoxIcon, kChildStyle, icon, L"");
        iconBottom = icon.bottom;
        // Multi-line text under the modern look moves up to the icon's top; a single line keeps
        // its offset.
        if (modern && th > lh) OffsetRect(&text, 0, margin - text.top);
    }
    AddItem(kClassStatic, kIdBoxText, kChildStyle, text, text_);

    // Above 96 DPI the control starts at the text's bottom; otherwise it overlaps the text by a
    // pixel.
    const int y0 = scale > 1.0f ? text.bottom : text.bottom - 1;
    const int unit = metrics_.checkUnit;
    int contentBottom = text.bottom, extent = 0;
    if (under_ == Under::hyperlink) {
        const std::wstring& line = captions_[kCaptionSlotHyperlink];
        const SIZE size = measure(dc, line, limit);
        const RECT box = {text.left, y0, text.left + size.cx + ww, y0 + size.cy};
        AddItem(kClassStatic, kIdBoxHyperlink, kHyperlinkStyle, box, line);
        contentBottom = y0 + size.cy + lh;
        clientWidth = std::max<int>(clientWidth, box.right);
        extent = buttonWidths_[kCaptionSlotHyperlink] + unit;
    } else if (under_ != Under::none) {
        const int slot = under_ == Under::dontAskAgain ? kCaptionSlotDontAskAgain : kCaptionSlotDontShowAgain;
        const SIZE size = measure(dc, captions_[slot], limit);
        const int width = size.cx + ww + 2 * unit;
        // Rounded up to whole check units: with a unit of 20, a height of 16 becomes 20 and 41
        // becomes 60.
        const int height = unit > 0 ? (size.cy + unit - 1) / unit * unit : size.cy;
        const RECT box = {text.left, y0, text.left + width, y0 + height};
        AddItem(kClassButton, kIdBoxCheckBox, kCheckBoxStyle, box, captions_[slot]);
        contentBottom = box.bottom;
        clientWidth = std::max<int>(clientWidth, box.right);
        extent = width;
    }

    const std::vector<Button> buttons = CollectButtons(dc, buttonList);
    int rowWidth = 0;
    for (const Button& button : buttons) rowWidth += button.width;
    // Every style set gives at least one button, so the row has count minus one gaps.
    rowWidth += static_cast<int>(buttons.size() - 1) * metrics_.buttonGap;
    const int rowTop = std::max(contentBottom, iconBottom) + metrics_.spaceAbove;
    const int clientHeight = rowTop + metrics_.buttonHeight + metrics_.spaceBelow;
    clientWidth = std::max(clientWidth, rowWidth + 32);
    // A check box or link wider than the box widens it to that width plus 16.
    if (clientWidth < extent) clientWidth = extent + 16;

    // The default button by number: 0x100 the second ... 0x500 the sixth.
    defaultNumber_ = static_cast<int>((style_ & MB_DEFMASK) >> 8);
    // MB_DEFBUTTON3 gives 2, the third button; with only two buttons, or with any value above 5,
    // the first is default.
    if (defaultNumber_ > 5 || defaultNumber_ >= static_cast<int>(buttons.size())) defaultNumber_ = 0;
    int x = rightAligned ? clientWidth - rowWidth - 16 : (clientWidth - rowWidth) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const bool isDefault = static_cast<int>(i) == defaultNumber_;
        const RECT box = {x, rowTop, x + buttons[i].width, rowTop + metrics_.buttonHeight};
        AddItem(kClassButton, static_cast<WORD>(buttons[i].id),
                kButtonStyle | (isDefault ? BS_DEFPUSHBUTTON : 0), box, buttons[i].caption);
        // The clamp above leaves exactly one default button, and defaultId_ takes its id.
        if (isDefault) defaultId_ = buttons[i].id;
        x += buttons[i].width + metrics_.buttonGap;
    }

    clientSize_ = {clientWidth, clientHeight};
    const int bx = metrics_.baseX, by = metrics_.baseY;
    for (auto& item : items_) {
        const RECT& r = item->pixels;
        // Pixels to dialog units, truncated: with a base width of 7, an x of 56 becomes 32.
        item->x = static_cast<short>(r.left * 4 / bx);
        item->y = static_cast<short>(r.top * 8 / by);
        item->cx = static_cast<short>((r.right - r.left) * 4 / bx);
        item->cy = static_cast<short>((r.bottom - r.top) * 8 / by);
    }
    dialogCx_ = static_cast<short>(clientWidth * 4 / bx);
    dialogCy_ = static_cast<short>(clientHeight * 8 / by);
}
