#pragma once
// The message box as an in-memory dialog template: texts and captions
// (dialog_texts.cpp), metrics of the message font and the layout of every
// control (dialog_template.cpp), the icon (box_icon.cpp) and the DLGTEMPLATE
// block (dialog_template_build.cpp). The same object then runs the box
// (message_box.cpp, message_box_timers.cpp, message_box_commands.cpp).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "hyperlink.h"
#include "message_box.h"
#include "unique_handle.h"

// Control ids and classes of the box.
inline constexpr WORD kIdBoxIcon = 1000;
inline constexpr WORD kIdBoxText = 1001;
inline constexpr WORD kIdBoxCheckBox = 5555;
inline constexpr WORD kIdBoxHyperlink = 6666;
inline constexpr WORD kClassButton = 0x0080;
inline constexpr WORD kClassStatic = 0x0082;

// The box's timers, a second apart, and the ids its buttons may have.
inline constexpr UINT_PTR kCountdownTimer = 1;
inline constexpr UINT_PTR kDisableTimer = 2;
inline constexpr UINT kTimerPeriod = 1000;
inline constexpr int kFirstButtonId = 1;
inline constexpr int kLastButtonId = 26;

// A control of the "Button" class (push buttons and the check box).
bool is_button(HWND window);
// Icon edge for a monitor DPI.
int icon_size_for(int dpi);
// A text field of the parameters record, at most limit characters long.
std::wstring record_field(const wchar_t (&value)[kBoxTextField], size_t limit = kBoxTextField - 1);

// One control in dialog units, with the pixel rectangle it came from.
class CXDialogItem {
public:
    CXDialogItem(WORD classAtom, WORD id, DWORD style, const RECT& pixels, std::wstring caption)
        : style(style), id(id), classAtom(classAtom), pixels(pixels), caption(std::move(caption)) {}
    virtual ~CXDialogItem() = default;

    DWORD style;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id;
    WORD classAtom;
    RECT pixels;
    std::wstring caption;
};

// Lengths of the layout in pixels, from the message font and the layout DPI.
struct BoxMetrics {
    int baseX = 0, baseY = 0;  // dialog base units
    int minButtonWidth = 0, buttonHeight = 0, buttonGap = 0, spaceAbove = 0, spaceBelow = 0;
    int countdownAllowance = 0;
    int checkUnit = 0;
};

class CXDialogTemplate {
public:
    // Builds texts, metrics and layout; nothing is shown yet. The style and
    // record are those of ShowMessageBox (the record already clamped).
    CXDialogTemplate(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                     const MessageBoxParams& params);
    CXDialogTemplate(const CXDialogTemplate&) = delete;  // its address is the dialog's data
    CXDialogTemplate& operator=(const CXDialogTemplate&) = delete;
    virtual ~CXDialogTemplate();

    // The DLGTEMPLATE block (LocalAlloc, moveable); null when out of memory.
    unique_local_memory BuildTemplate() const;
    // Runs the box modally on the calling thread and returns its result.
    int Run();

    // What was built, for the box itself and for checks.
    const std::vector<std::unique_ptr<CXDialogItem>>& Items() const { return items_; }
    const CXDialogItem* Item(WORD id) const;
    const BoxMetrics& Metrics() const { return metrics_; }
    SIZE ClientSize() const { return clientSize_; }  // pixels
    short DialogCx() const { return dialogCx_; }
    short DialogCy() const { return dialogCy_; }
    const std::wstring& Title() const { return title_; }
    const std::wstring& Text() const { return text_; }
    const std::wstring& Caption(int slot) const { return captions_[slot]; }
    int DefaultId() const { return defaultId_; }
    HICON Icon() const { return icon_; }

private:
    enum class Under { none, dontAskAgain, hyperlink, dontShowAgain };
    struct Button {
        std::wstring caption;
        int id;
        int width;
    };

    void LoadTexts(const wchar_t* text, const wchar_t* caption);
    void LoadCaptions();
    std::wstring LoadButtonList() const;
    bool MeasureFont();
    int ButtonWidth(HDC dc, const std::wstring& caption) const;
    std::vector<Button> CollectButtons(HDC dc, const std::wstring& buttonList);
    // Picks the icon the record or the style names and loads it at size.
    void ChooseIcon(int size);
    HICON LoadIconAt(int size, bool& shared) const;
    // Shows icon from now on; a shared one is never destroyed.
    void KeepIcon(HICON icon, bool shared);
    void Layout(HDC dc, const std::wstring& buttonList);
    void AddItem(WORD classAtom, WORD id, DWORD style, const RECT& pixels, std::wstring caption);

    // The box (message_box.cpp).
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK IconProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND window);
    void OnTimer(UINT_PTR timer);
    bool OnCommand(WPARAM command);
    INT_PTR OnColor(UINT message, HDC dc, HWND control);
    void StopCountdown();
    void EnableButtons(bool enable);
    void SetCloseEnabled(bool enable);
    void ReloadIcon(int size);
    void OpenHelp() const;
    void End(int result);
    void CopyToClipboard() const;

    MessageBoxParams params_;
    UINT style_;
    HWND owner_;
    HWND window_ = nullptr;
    std::wstring text_, title_;
    std::wstring captions_[kCaptionSlotCount];
    int buttonWidths_[kCaptionSlotCount] = {};

    LOGFONTW messageFace_{};
    unique_hfont font_;     // the message font of the layout
    unique_hfont dpiFont_;  // the same at the window's DPI, when that differs
    unique_hbrush brush_;   // background, when a colour is set
    HICON icon_ = nullptr;  // the icon shown
    unique_hicon ownedIcon_;  // icon_ unless the system shares it
    HINSTANCE iconModule_ = nullptr;
    std::wstring iconName_;  // empty: iconResource_ names it
    const wchar_t* iconResource_ = nullptr;
    WNDPROC iconPrevious_ = nullptr;

    std::vector<std::unique_ptr<CXDialogItem>> items_;
    CHyperLink link_;
    Under under_ = Under::none;
    bool hasCancel_ = false;
    bool okOnly_ = false;
    int defaultNumber_ = 0;
    int defaultId_ = IDOK;
    int textId_ = kIdBoxText;
    int autoPress_ = 0;
    int disable_ = 0;
    std::wstring countdownCaption_;  // the default button's caption before the countdown
    bool countdownStarted_ = false;
    int result_ = -1;
    bool done_ = false;

    BoxMetrics metrics_;
    SIZE clientSize_{};
    DWORD dialogStyle_ = 0;
    short dialogCx_ = 0, dialogCy_ = 0;
    WORD pointSize_ = 8;
    std::wstring faceName_;
};
