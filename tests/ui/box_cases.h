/*
 * Holds a table of message-box cases, each pairing a style and parameter set with the push
 * buttons, default id and Esc behaviour the box must produce. params_for turns one Case into the
 * MessageBoxParams passed alongside its style, and all returns the one static table that both the
 * template checks and the live boxes loop over. Expected buttons are listed left to right as
 * caption and control id.
 */
#pragma once
// Styles and parameters with the buttons they must give, shared by the
// template checks and the live boxes.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "message_box.h"

namespace box_cases {

using Buttons = std::vector<std::pair<std::wstring, int>>;  // caption, id; left to right

// One expected outcome; name is the trace label and, for one entry, the key params_for matches to
// set an icon id. Aggregate order in the table is name, style, buttonList, report, customOk,
// buttons, defaultId, closeEnabled, escResult.
struct Case {
    const char* name;
    UINT style;
    std::wstring buttonList;  // "" : the set
    // When true, params_for installs report_nothing as the report callback; in the help-and-report
    // case that adds the Re&port button with id 301.
    bool report = false;
    std::wstring customOk;  // custom caption for slot 11
    Buttons buttons;
    // Id of the button that must carry the default style; in "default 4 of 3" asking for a fourth
    // default on three buttons gives the first, id 6.
    int defaultId;
    bool closeEnabled;  // close box and Esc end the box
    // Set to 0 wherever closeEnabled is false.
    int escResult;      // what Esc (and the close box) return when enabled
};

// Only the callback being non-null matters to these cases, so it ignores its arguments.
inline void report_nothing(const wchar_t*, ULONG_PTR) {}

// lstrcpynW truncates to kBoxTextField characters including the terminator. Custom captions are
// switched on only when customOk is set, and then only slot 11 is filled; in "custom caption" that
// turns OK into Fine.
inline MessageBoxParams params_for(const Case& c) {
    MessageBoxParams params;
    lstrcpynW(params.buttonList, c.buttonList.c_str(), kBoxTextField);
    if (c.report) params.reportCallback = report_nothing;
    if (!c.customOk.empty()) {
        params.useCustomCaptions = TRUE;
        lstrcpynW(params.customCaptions[11], c.customOk.c_str(), kBoxTextField);
    }
    // The icon id is keyed on this exact name, so renaming that entry drops its icon and flips the
    // icon-control expectation in the template test.
    if (c.name == std::string("error icon 201")) params.iconId = 201;
    return params;
}

// Built once on first call by static initialisation and handed out by reference; every caller
// shares the same vector.
inline const std::vector<Case>& all() {
    static const std::vector<Case> cases = {
        {"error icon 201", 0x20010010, L"", false, L"", {{L"OK", 1}}, 1, true, 1},
        {"yes no cancel, default 2",
         0x20010133,
         L"",
         false,
         L"",
         {{L"&Yes", 6}, {L"&No", 7}, {L"Cancel", 2}},
         7,
         true,
         2},
        {"yes no", MB_YESNO, L"", false, L"", {{L"&Yes", 6}, {L"&No", 7}}, 6, false, 0},
        {"default 4 of 3",
         MB_YESNOCANCEL | MB_DEFBUTTON4,
         L"",
         false,
         L"",
         {{L"&Yes", 6}, {L"&No", 7}, {L"Cancel", 2}},
         6,
         true,
         2},
        {"ok cancel", MB_OKCANCEL, L"", false, L"", {{L"OK", 1}, {L"Cancel", 2}}, 1, true, 2},
        {"abort retry ignore",
         MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
         L"",
         false,
         L"",
         {{L"&Abort", 3}, {L"&Retry", 4}, {L"&Ignore", 5}},
         5,
         false,
         0},
        {"retry cancel", MB_RETRYCANCEL, L"", false, L"", {{L"&Retry", 4}, {L"Cancel", 2}}, 4, true, 2},
        {"cancel try continue",
         MB_CANCELTRYCONTINUE,
         L"",
         false,
         L"",
         {{L"Cancel", 2}, {L"&Try Again", 10}, {L"&Continue", 11}},
         2,
         true,
         2},
        {"continue abort", 7, L"", false, L"", {{L"&Continue", 11}, {L"&Abort", 3}}, 11, false, 0},
        {"skip", 8, L"", false, L"", {{L"&Skip", 14}, {L"S&kip All", 15}, {L"Cancel", 2}}, 14, true, 2},
        {"ignore", 9, L"", false, L"", {{L"&Ignore", 5}, {L"I&gnore All", 16}, {L"Cancel", 2}}, 5, true, 2},
        {"set 12", 12, L"", false, L"", {{L"OK", 1}}, 1, false, 0},
        {"all to all",
         MB_YESNOCANCEL | kBoxYesToAll | kBoxNoToAll,
         L"",
         false,
         L"",
         {{L"&Yes", 6}, {L"Y&es to All", 19}, {L"&No", 7}, {L"N&o to All", 20}, {L"Cancel", 2}},
         6,
         true,
         2},
        {"yes no yes to all",
         MB_YESNO | kBoxYesToAll | MB_DEFBUTTON3,
         L"",
         false,
         L"",
         {{L"&Yes", 6}, {L"Y&es to All", 19}, {L"&No", 7}},
         7,
         false,
         0},
        {"to all ignored on ok",
         MB_OK | kBoxYesToAll | kBoxNoToAll,
         L"",
         false,
         L"",
         {{L"OK", 1}},
         1,
         true,
         1},
        {"help and report",
         MB_OKCANCEL | MB_HELP | MB_DEFBUTTON4,
         L"",
         true,
         L"",
         {{L"OK", 1}, {L"Cancel", 2}, {L"&Help", 300}, {L"Re&port", 301}},
         301,
         true,
         2},
        {"list of two",
         MB_YESNOCANCEL,
         L"First\n\n\nSecond",
         false,
         L"",
         {{L"First", 23}, {L"Second", 24}},
         23,
         false,
         0},
        {"list of five",
         MB_OK | MB_HELP | MB_DEFBUTTON2,
         L"A\nB\nC\nD\nE",
         false,
         L"",
         {{L"A", 23}, {L"B", 24}, {L"C", 25}, {L"D", 26}, {L"&Help", 300}},
         24,
         false,
         0},
        {"custom caption", MB_OK, L"", false, L"Fine", {{L"Fine", 1}}, 1, true, 1},
    };
    return cases;
}

}  // namespace box_cases
