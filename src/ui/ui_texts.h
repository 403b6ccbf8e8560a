// Texts of the message box and the hyperlink control. Tests compare them exactly.
#pragma once

namespace texts {

// Title of a box shown without a caption.
inline constexpr wchar_t kBoxDefaultCaption[] = L"Error";

// Built-in captions by slot; the string ids in kCaptionStringIds may replace them.
inline constexpr const wchar_t* kBoxCaptions[] = {
    L"&Abort",                       // 0
    L"Cancel",                       // 1
    L"&Continue",                    // 2
    L"Don't ask me again\r\n",       // 3: check box
    L"https://www.example.com\r\n",  // 4: hyperlink line; callers give their own
    L"Don't show again\r\n",         // 5: check box
    L"&Help",                        // 6
    L"&Ignore",                      // 7
    L"I&gnore All",                  // 8
    L"&No",                          // 9
    L"N&o to All",                   // 10
    L"OK",                           // 11
    L"Re&port",                      // 12
    L"&Retry",                       // 13
    L"&Skip",                        // 14
    L"S&kip All",                    // 15
    L"&Try Again",                   // 16
    L"&Yes",                         // 17
    L"Y&es to All",                  // 18
};

// The default button while the countdown runs: its caption and the seconds left.
inline constexpr wchar_t kBoxCountdown[] = L"%s = %d";

// Clipboard copy of a box: the separator line between title, text and buttons.
inline constexpr wchar_t kBoxClipboardRule[] = L"---------------------------";

// The help file sits beside the executable with this extension.
inline constexpr wchar_t kBoxHelpExtension[] = L".hlp";

// Global atom naming the window property of a link control and its parent.
inline constexpr wchar_t kHyperlinkProperty[] =
    L"_Hyperlink_Object_Pointer_\\{AFEED740-CC6D-47c5-831D-9848FD916EEF}";

inline constexpr wchar_t kShellOpen[] = L"open";

}  // namespace texts
