#pragma once
// The product's own message box: called like MessageBoxW plus an optional
// parameters record, built from an in-memory dialog template and run in its
// own modal loop on the calling thread. Any thread may call it, with an
// owner window of any thread (only EnableWindow is applied to the owner).
#include <windows.h>

// Style bits beyond the MessageBox ones (the low 16 bits keep their meanings:
// button set 0x0F, icon kind 0xF0, default button 0xF00, MB_SYSTEMMODAL,
// MB_HELP, MB_SETFOREGROUND, MB_TOPMOST).
inline constexpr UINT kBoxDontAskAgain = 0x01000000;  // check box, caption slot 3; adds the bit to the result
inline constexpr UINT kBoxHyperlink = 0x02000000;     // hyperlink line, caption slot 4
inline constexpr UINT kBoxDontShowAgain =
    0x04000000;                                   // check box, caption slot 5; adds the bit to the result
inline constexpr UINT kBoxYesToAll = 0x08000000;  // button sets 3 and 4 only
inline constexpr UINT kBoxNoToAll = 0x10000000;   // button sets 3 and 4 only
inline constexpr UINT kBoxNoResourceCaptions = 0x20000000;  // built-in (or custom) captions only
inline constexpr UINT kBoxNoSound = 0x40000000;

// Button sets beyond the MessageBox ones.
inline constexpr UINT kBoxContinueAbort = 7;
inline constexpr UINT kBoxSkipSkipAllCancel = 8;
inline constexpr UINT kBoxIgnoreIgnoreAllCancel = 9;

// Command ids beyond the MessageBox ones.
inline constexpr int kIdSkip = 14;
inline constexpr int kIdSkipAll = 15;
inline constexpr int kIdIgnoreAll = 16;
inline constexpr int kIdYesToAll = 19;
inline constexpr int kIdNoToAll = 20;
inline constexpr int kIdCustomButton1 = 23;  // 23 to 26: the entries of the button list
inline constexpr int kIdHelpButton = 300;
inline constexpr int kIdReportButton = 301;

// Result bit: the countdown pressed the default button.
inline constexpr int kBoxTimedOut = static_cast<int>(0x80000000u);

// MessageBoxParams::options bits.
inline constexpr DWORD kBoxRightAlignButtons = 1;
inline constexpr DWORD kBoxModernLook = 2;  // set by the box itself on Windows 6 and later
inline constexpr DWORD kBoxNarrow = 4;      // text area a third of the screen width

inline constexpr int kCaptionSlotCount = 19;
inline constexpr int kCaptionSlotDontAskAgain = 3;
inline constexpr int kCaptionSlotHyperlink = 4;
inline constexpr int kCaptionSlotDontShowAgain = 5;
inline constexpr int kCaptionSlotReport = 12;
inline constexpr int kBoxTextField = 260;  // the record's text fields, terminator included

// Called by the Report button on the box's thread; the box stays open.
using MessageBoxReportCallback = void (*)(const wchar_t* messageText, ULONG_PTR reportData);

// Everything beyond MessageBoxW's arguments; a default record is what the
// box uses without one.
struct MessageBoxParams {
    UINT helpContextId = 0;    // WinHelp context; 0 opens the keyword search
    int autoPressSeconds = 0;  // countdown that presses the default button; 1000 or more counts as 10
    int disableSeconds = 0;    // buttons disabled this long; 1000 or more counts as 10
    int x = 0, y = 0;          // screen position; both 0: centred
    DWORD options = 0;
    HINSTANCE stringModule = nullptr;  // string ids are looked up here (null: the executable)
    HINSTANCE iconModule = nullptr;    // icons are loaded from here (null: the executable)
    UINT iconId = 0;
    wchar_t iconName[kBoxTextField] = {};  // used when iconId is 0
    UINT buttonListId = 0;
    wchar_t buttonList[kBoxTextField] = {};  // captions separated by "\n"; used when the id gives nothing
    UINT reportCaptionId = 0;
    wchar_t reportCaption[kBoxTextField] = {};
    ULONG_PTR reportData = 0;
    MessageBoxReportCallback reportCallback = nullptr;  // its presence adds the Report button
    COLORREF textColor = CLR_INVALID;                   // used only with a background colour
    COLORREF backgroundColor = CLR_INVALID;             // CLR_INVALID: the system look
    float layoutDpi = 96.0f;                            // scales the layout
    float windowDpi = 96.0f;                            // of the monitor; font and icon follow it
    BOOL useCustomCaptions = FALSE;
    wchar_t customCaptions[kCaptionSlotCount][kBoxTextField] = {};  // non-empty entries replace their slot
};

// Shows the box and returns the id of the button that ended it, plus the
// check-box bit when ticked and kBoxTimedOut when the countdown pressed it;
// -1 when the window cannot be created or a WM_QUIT arrived first (the
// WM_QUIT is posted again for the caller's loop). Text and caption may be
// string ids (MAKEINTRESOURCEW). A system-modal error or warning style shows
// the system's MessageBoxW instead.
int ShowMessageBox(const MessageBoxParams* params, HWND owner, const wchar_t* text, const wchar_t* caption,
                   UINT style);
