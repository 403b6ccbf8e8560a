// The box's words: its text and title, the button captions of every slot,
// the custom button list and the button set the style asks for.
#include <algorithm>
#include <cstring>

#include "dialog_template.h"
#include "ui_texts.h"

namespace {

// String ids of the caption slots, in slot order.
constexpr UINT kCaptionStringIds[kCaptionSlotCount] = {9005, 9002, 9009, 9010, 9011, 9012, 9006,
                                                       9003, 9017, 9008, 9014, 9001, 9016, 9004,
                                                       9018, 9019, 9015, 9007, 9013};
// Caption slots of the buttons the style sets create, as indices into captions_ and
// kCaptionStringIds.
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

// Character limits for the text and title, for one caption and for the button list, and the number
// of list buttons kept.
constexpr size_t kTextLimit = 65535;
constexpr size_t kCaptionLimit = 99;
constexpr size_t kListLimit = 259;
constexpr int kMaxListButtons = 4;

// LoadStringW with a zero buffer length returns a read-only pointer into the resource and the
// string's length, so the text is copied by length and cut to limit; a null module means the
// executable, and a missing string gives an empty one.
std::wstring load_string(HINSTANCE module, UINT id, size_t limit) {
    const wchar_t* text = nullptr;
    const int length =
        LoadStringW(module ? module : GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    if (length <= 0 || !text) return {};
    return std::wstring(text, std::min(static_cast<size_t>(length), limit));
}

std::wstring text_or_string(HINSTANCE module, const wchar_t* value, size_t limit) {
    // A resource id in place of a pointer names a string in module; otherwise the copy stops at
    // the first null or at limit.
    if (IS_INTRESOURCE(value))
        return load_string(module, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value)), limit);
    return std::wstring(value, wcsnlen(value, limit));
}

}  // namespace

// The limit is capped to the field size less one, so the read stays inside the array even without
// a terminator.
std::wstring record_field(const wchar_t (&value)[kBoxTextField], size_t limit) {
    return std::wstring(value, wcsnlen(value, std::min(limit, static_cast<size_t>(kBoxTextField - 1))));
}

void CXDialogTemplate::LoadTexts(const wchar_t* text, const wchar_t* caption) {
    text_ = text_or_string(params_.stringModule, text, kTextLimit);
    // Without a caption the default title is used.
    title_ = caption ? text_or_string(params_.stringModule, caption, kTextLimit) : texts::kBoxDefaultCaption;
}

std::wstring CXDialogTemplate::LoadButtonList() const {
    std::wstring buttonList;
    // The resource list is used only when it loads non-empty; otherwise the record's list applies.
    if (params_.buttonListId)
        buttonList = load_string(params_.stringModule, params_.buttonListId, kListLimit);
    if (buttonList.empty()) buttonList = record_field(params_.buttonList);
    return buttonList;
}

// Order matters: the report caption comes first from a resource, then from the record, and
// defaults fill every slot except a report slot already set. Custom captions then replace defaults
// where given, or resource strings do unless kBoxNoResourceCaptions is set; neither ever touches
// the report slot.
void CXDialogTemplate::LoadCaptions() {
    if (params_.reportCaptionId)
        captions_[kCaptionSlotReport] =
            load_string(params_.stringModule, params_.reportCaptionId, kCaptionLimit);
    if (captions_[kCaptionSlotReport].empty())
        captions_[kCaptionSlotReport] = record_field(params_.reportCaption, kCaptionLimit);
    for (int slot = 0; slot < kCaptionSlotCount; ++slot)
        if (slot != kCaptionSlotReport || captions_[slot].empty())
            captions_[slot] = texts::kBoxCaptions[slot];
    if (params_.useCustomCaptions) {
        for (int slot = 0; slot < kCaptionSlotCount; ++slot)
            if (slot != kCaptionSlotReport && params_.customCaptions[slot][0])
                captions_[slot] = record_field(params_.customCaptions[slot]);
    } else if (!(style_ & kBoxNoResourceCaptions)) {
        for (int slot = 0; slot < kCaptionSlotCount; ++slot) {
            if (slot == kCaptionSlotReport) continue;
            std::wstring loaded = load_string(params_.stringModule, kCaptionStringIds[slot], kCaptionLimit);
            if (!loaded.empty()) captions_[slot] = std::move(loaded);
        }
    }
}

// Up to four list buttons come first, with ids counted from kIdCustomButton1 in order; empty
// pieces are skipped, so a list of Save, an empty line and Discard gives two buttons with
// consecutive ids.
std::vector<CXDialogTemplate::Button> CXDialogTemplate::CollectButtons(HDC dc,
                                                                       const std::wstring& buttonList) {
    std::vector<Button> buttons;
    auto add = [&](const std::wstring& caption, int id) {
        buttons.push_back({caption, id, ButtonWidth(dc, caption)});
    };
    auto slot = [&](int s, int id) { add(captions_[s], id); };

    // The bound includes the end so that the last piece, with no separator after it, is read; from
    // then passes the end and the loop stops.
    for (size_t from = 0; from <= buttonList.size() && buttons.size() < kMaxListButtons;) {
        size_t end = buttonList.find(L'\n', from);
        if (end == std::wstring::npos) end = buttonList.size();
        if (end > from)
            add(buttonList.substr(from, end - from), kIdCustomButton1 + static_cast<int>(buttons.size()));
        from = end + 1;
    }
    // A list of separators only gives no button: the set stays, so the box can end.
    if (buttons.empty()) {
        // The to-all flags add buttons only to the yes/no sets.
        const bool yesToAll = (style_ & kBoxYesToAll) != 0, noToAll = (style_ & kBoxNoToAll) != 0;
        switch (style_ & MB_TYPEMASK) {
            case MB_OK:
                slot(kOk, IDOK);
                // okOnly_ and hasCancel_ describe the set chosen here.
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
    // Help and report buttons follow any list or set, so a row can hold four list buttons and both
    // of these; the report button appears only with a callback.
    if (style_ & MB_HELP) slot(kHelp, kIdHelpButton);
    if (params_.reportCallback) slot(kCaptionSlotReport, kIdReportButton);
    return buttons;
}
