#include "dialog_template.h"

#include <algorithm>
#include <cstring>

#include "ui_texts.h"

namespace {

// String ids of the caption slots, in slot order.
constexpr UINT kCaptionStringIds[kCaptionSlotCount] = {9005, 9002, 9009, 9010, 9011, 9012, 9006,
                                                       9003, 9017, 9008, 9014, 9001, 9016, 9004,
                                                       9018, 9019, 9015, 9007, 9013};
enum Slot {
    kAbort = 0,
    kCancel = 1,
    kContinue = 2,
    kHelp = 6,
    kIgnore = 7,
    kIgnoreAll = 8,
    kNo = 9,
    kNoToAll = 10,
    kOk = 11,
    kRetry = 13,
    kSkip = 14,
    kSkipAll = 15,
    kTryAgain = 16,
    kYes = 17,
    kYesToAll = 18,
};

constexpr size_t kTextLimit = 65535;
constexpr size_t kCaptionLimit = 99;
constexpr size_t kListLimit = 259;
constexpr int kMaxListButtons = 4;
constexpr UINT kMeasureFlags = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;

constexpr DWORD kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE;
constexpr DWORD kHyperlinkStyle = kChildStyle | WS_TABSTOP | SS_NOPREFIX;
constexpr DWORD kCheckBoxStyle = kChildStyle | WS_TABSTOP | BS_AUTOCHECKBOX | BS_TOP | BS_MULTILINE;
constexpr DWORD kButtonStyle = kChildStyle | WS_TABSTOP;

using unique_dc = unique_handle<simple_handle_traits<HDC, &DeleteDC>>;

std::wstring load_string(HINSTANCE module, UINT id, size_t limit) {
    const wchar_t* text = nullptr;
    const int length =
        LoadStringW(module ? module : GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    if (length <= 0 || !text) return {};
    return std::wstring(text, std::min(static_cast<size_t>(length), limit));
}

std::wstring text_or_string(HINSTANCE module, const wchar_t* value, size_t limit) {
    if (IS_INTRESOURCE(value))
        return load_string(module, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value)), limit);
    return std::wstring(value, wcsnlen(value, limit));
}

std::wstring field(const wchar_t (&value)[kBoxTextField], size_t limit = kListLimit) {
    return std::wstring(value, wcsnlen(value, std::min(limit, static_cast<size_t>(kBoxTextField - 1))));
}

SIZE measure(HDC dc, const std::wstring& text, int limit) {
    RECT box = {0, 0, limit, limit};
    if (dc) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, kMeasureFlags);
    return {box.right - box.left, box.bottom - box.top};
}

}  // namespace

CXDialogTemplate::CXDialogTemplate(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                                   const MessageBoxParams& params)
    : params_(params), style_(style), owner_(owner) {
    autoPress_ = params_.autoPressSeconds;
    disable_ = params_.disableSeconds;
    dialogStyle_ = kDialogStyle | ((style & MB_SYSTEMMODAL) ? DS_SYSMODAL : 0);
    if (style & kBoxDontAskAgain)
        under_ = Under::dontAskAgain;
    else if (style & kBoxHyperlink)
        under_ = Under::hyperlink;
    else if (style & kBoxDontShowAgain)
        under_ = Under::dontShowAgain;

    LoadTexts(text, caption);
    std::wstring buttonList;
    if (params_.buttonListId)
        buttonList = load_string(params_.stringModule, params_.buttonListId, kListLimit);
    if (buttonList.empty()) buttonList = field(params_.buttonList);
    LoadCaptions();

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
        metrics_.baseX = (alphabet.cx / 26 + 1) / 2;
        metrics_.baseY = metrics.tmHeight;
        const int pixelsY = GetDeviceCaps(dc.get(), LOGPIXELSY);
        pointSize_ = static_cast<WORD>(std::max(1, -MulDiv(messageFace_.lfHeight, 72, pixelsY)));
    }
    if (metrics_.baseX <= 0 || metrics_.baseY <= 0) {
        const LONG units = GetDialogBaseUnits();
        metrics_.baseX = LOWORD(units);
        metrics_.baseY = HIWORD(units);
    }
    faceName_.assign(messageFace_.lfFaceName, wcsnlen(messageFace_.lfFaceName, 31));

    const float scale = params_.layoutDpi / 96.0f;
    const bool modern = (params_.options & kBoxModernLook) != 0;
    metrics_.minButtonWidth = static_cast<int>(80 * scale) + (modern ? MulDiv(6, metrics_.baseX, 4) : 0);
    metrics_.buttonHeight = static_cast<int>(25 * scale) + (modern ? MulDiv(1, metrics_.baseY, 8) : 0);
    metrics_.buttonGap = static_cast<int>(10 * scale);
    metrics_.spaceAbove = static_cast<int>(14 * scale);
    metrics_.spaceBelow = static_cast<int>(12 * scale);
    metrics_.countdownAllowance = MulDiv(13, metrics_.baseX, 4);
    metrics_.checkUnit = MulDiv(10, metrics_.baseY, 8);

    Layout(dc.get(), buttonList);
    if (old) SelectObject(dc.get(), old);
}

CXDialogTemplate::~CXDialogTemplate() = default;

void CXDialogTemplate::KeepIcon(HICON icon, bool shared) {
    ownedIcon_.reset(shared ? nullptr : icon);
    icon_ = icon;
}

const CXDialogItem* CXDialogTemplate::Item(WORD id) const {
    for (const auto& item : items_)
        if (item->id == id) return item.get();
    return nullptr;
}

void CXDialogTemplate::LoadTexts(const wchar_t* text, const wchar_t* caption) {
    text_ = text_or_string(params_.stringModule, text, kTextLimit);
    title_ = caption ? text_or_string(params_.stringModule, caption, kTextLimit) : texts::kBoxDefaultCaption;
}

void CXDialogTemplate::LoadCaptions() {
    if (params_.reportCaptionId)
        captions_[kCaptionSlotReport] =
            load_string(params_.stringModule, params_.reportCaptionId, kCaptionLimit);
    if (captions_[kCaptionSlotReport].empty())
        captions_[kCaptionSlotReport] = field(params_.reportCaption, kCaptionLimit);
    for (int slot = 0; slot < kCaptionSlotCount; ++slot)
        if (slot != kCaptionSlotReport || captions_[slot].empty())
            captions_[slot] = texts::kBoxCaptions[slot];
    if (params_.useCustomCaptions) {
        for (int slot = 0; slot < kCaptionSlotCount; ++slot)
            if (slot != kCaptionSlotReport && params_.customCaptions[slot][0])
                captions_[slot] = field(params_.customCaptions[slot]);
    } else if (!(style_ & kBoxNoResourceCaptions)) {
        for (int slot = 0; slot < kCaptionSlotCount; ++slot) {
            if (slot == kCaptionSlotReport) continue;
            std::wstring loaded = load_string(params_.stringModule, kCaptionStringIds[slot], kCaptionLimit);
            if (!loaded.empty()) captions_[slot] = std::move(loaded);
        }
    }
}

bool CXDialogTemplate::MeasureFont() {
    // The size before Windows Vista: accepted by every version.
    static constexpr UINT kNonClientMetricsSize = 500;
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
    const int width = std::max(static_cast<int>(box.right - box.left) + 20, metrics_.minButtonWidth);
    return width + (params_.autoPressSeconds != 0 ? metrics_.countdownAllowance : 0);
}

std::vector<CXDialogTemplate::Button> CXDialogTemplate::CollectButtons(HDC dc,
                                                                       const std::wstring& buttonList) {
    std::vector<Button> buttons;
    auto add = [&](const std::wstring& caption, int id) {
        buttons.push_back({caption, id, ButtonWidth(dc, caption)});
    };
    auto slot = [&](int s, int id) { add(captions_[s], id); };

    for (size_t from = 0; from <= buttonList.size() && buttons.size() < kMaxListButtons;) {
        size_t end = buttonList.find(L'\n', from);
        if (end == std::wstring::npos) end = buttonList.size();
        if (end > from)
            add(buttonList.substr(from, end - from), kIdCustomButton1 + static_cast<int>(buttons.size()));
        from = end + 1;
    }
    // A list of separators only gives no button: the set stays, so the box can end.
    if (buttons.empty()) {
        const bool yesToAll = (style_ & kBoxYesToAll) != 0, noToAll = (style_ & kBoxNoToAll) != 0;
        switch (style_ & MB_TYPEMASK) {
            case MB_OK:
                slot(kOk, IDOK);
                okOnly_ = true;
                break;
            case MB_OKCANCEL:
                slot(kOk, IDOK);
                slot(kCancel, IDCANCEL);
                hasCancel_ = true;
                break;
            case MB_ABORTRETRYIGNORE:
                slot(kAbort, IDABORT);
                slot(kRetry, IDRETRY);
                slot(kIgnore, IDIGNORE);
                break;
            case MB_YESNOCANCEL:
            case MB_YESNO:
                slot(kYes, IDYES);
                if (yesToAll) slot(kYesToAll, kIdYesToAll);
                slot(kNo, IDNO);
                if (noToAll) slot(kNoToAll, kIdNoToAll);
                if ((style_ & MB_TYPEMASK) == MB_YESNOCANCEL) {
                    slot(kCancel, IDCANCEL);
                    hasCancel_ = true;
                }
                break;
            case MB_RETRYCANCEL:
                slot(kRetry, IDRETRY);
                slot(kCancel, IDCANCEL);
                hasCancel_ = true;
                break;
            case MB_CANCELTRYCONTINUE:
                slot(kCancel, IDCANCEL);
                slot(kTryAgain, IDTRYAGAIN);
                slot(kContinue, IDCONTINUE);
                hasCancel_ = true;
                break;
            case kBoxContinueAbort:
                slot(kContinue, IDCONTINUE);
                slot(kAbort, IDABORT);
                break;
            case kBoxSkipSkipAllCancel:
                slot(kSkip, kIdSkip);
                slot(kSkipAll, kIdSkipAll);
                slot(kCancel, IDCANCEL);
                hasCancel_ = true;
                break;
            case kBoxIgnoreIgnoreAllCancel:
                slot(kIgnore, IDIGNORE);
                slot(kIgnoreAll, kIdIgnoreAll);
                slot(kCancel, IDCANCEL);
                hasCancel_ = true;
                break;
            default:  // sets 10 to 15: OK, and no way to close otherwise
                slot(kOk, IDOK);
                break;
        }
    }
    if (style_ & MB_HELP) slot(kHelp, kIdHelpButton);
    if (params_.reportCallback) slot(kCaptionSlotReport, kIdReportButton);
    return buttons;
}

HICON CXDialogTemplate::LoadIconAt(int size, bool& shared) const {
    shared = false;
    const wchar_t* name = iconName_.empty() ? iconResource_ : iconName_.c_str();
    if (!name) return nullptr;
    auto icon = static_cast<HICON>(LoadImageW(iconModule_, name, IMAGE_ICON, size, size, 0));
    if (!icon && !iconModule_) {
        icon = static_cast<HICON>(LoadImageW(nullptr, name, IMAGE_ICON, size, size, LR_SHARED));
        shared = icon != nullptr;
    }
    return icon;
}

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

    iconModule_ = params_.iconModule ? params_.iconModule : GetModuleHandleW(nullptr);
    if (params_.iconId) {
        iconResource_ = MAKEINTRESOURCEW(params_.iconId);
    } else if (params_.iconName[0]) {
        iconName_ = field(params_.iconName);
    } else if (style_ & MB_ICONMASK) {
        iconModule_ = nullptr;
        switch (style_ & MB_ICONMASK) {
            case MB_ICONERROR:
                iconResource_ = IDI_HAND;
                break;
            case MB_ICONQUESTION:
                iconResource_ = IDI_QUESTION;
                break;
            case MB_ICONINFORMATION:
                iconResource_ = IDI_ASTERISK;
                break;
            default:
                iconResource_ = IDI_EXCLAMATION;
                break;
        }
    }
    bool shared = false;
    HICON loaded = LoadIconAt(iconWidth, shared);
    KeepIcon(loaded, shared);
    int iconBottom = 0;
    if (icon_) {
        const int margin = modern ? 24 : 8;
        OffsetRect(&text, margin + iconWidth, 0);
        clientWidth = text.right + 8 + (modern ? 16 : 0);
        const RECT icon = {margin, margin, margin + iconWidth + 2, margin + iconHeight + 2};
        AddItem(kClassStatic, kIdBoxIcon, kChildStyle, icon, L"");
        iconBottom = icon.bottom;
        if (modern && th > lh) OffsetRect(&text, 0, margin - text.top);
    }
    AddItem(kClassStatic, kIdBoxText, kChildStyle, text, text_);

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
    rowWidth += static_cast<int>(buttons.size() - 1) * metrics_.buttonGap;
    const int rowTop = std::max(contentBottom, iconBottom) + metrics_.spaceAbove;
    const int clientHeight = rowTop + metrics_.buttonHeight + metrics_.spaceBelow;
    clientWidth = std::max(clientWidth, rowWidth + 32);
    if (clientWidth < extent) clientWidth = extent + 16;

    // The default button by number: 0x100 the second ... 0x500 the sixth.
    defaultNumber_ = static_cast<int>((style_ & MB_DEFMASK) >> 8);
    if (defaultNumber_ > 5 || defaultNumber_ >= static_cast<int>(buttons.size())) defaultNumber_ = 0;
    int x = rightAligned ? clientWidth - rowWidth - 16 : (clientWidth - rowWidth) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const bool isDefault = static_cast<int>(i) == defaultNumber_;
        const RECT box = {x, rowTop, x + buttons[i].width, rowTop + metrics_.buttonHeight};
        AddItem(kClassButton, static_cast<WORD>(buttons[i].id),
                kButtonStyle | (isDefault ? BS_DEFPUSHBUTTON : 0), box, buttons[i].caption);
        if (isDefault) defaultId_ = buttons[i].id;
        x += buttons[i].width + metrics_.buttonGap;
    }

    clientSize_ = {clientWidth, clientHeight};
    const int bx = metrics_.baseX, by = metrics_.baseY;
    for (auto& item : items_) {
        const RECT& r = item->pixels;
        item->x = static_cast<short>(r.left * 4 / bx);
        item->y = static_cast<short>(r.top * 8 / by);
        item->cx = static_cast<short>((r.right - r.left) * 4 / bx);
        item->cy = static_cast<short>((r.bottom - r.top) * 8 / by);
    }
    dialogCx_ = static_cast<short>(clientWidth * 4 / bx);
    dialogCy_ = static_cast<short>(clientHeight * 8 / by);
}
