/*
 * Makes a static control behave as a link by subclassing two windows. Attach replaces the
 * control's procedure with LinkProc and, once per parent, the parent's procedure with ParentProc.
 * Both windows keep their data in a window property named by one global atom: the control's
 * property holds the CHyperLink pointer, and the parent's holds its previous procedure. LinkProc
 * handles the cursor, focus frame, hover underline and opening. ParentProc recolours the text and
 * undoes its subclass when the parent is destroyed. The link count and the shared cursor are
 * process-wide and change only in Attach and in the control's WM_DESTROY.
 */
#include "hyperlink.h"

#include <shellapi.h>

#include "ui_texts.h"

namespace {

// The property atom lives as long as the process: global atoms outlast it
// unless deleted.
struct LinkAtom {
    ATOM atom = GlobalAddAtomW(texts::kHyperlinkProperty);
    ~LinkAtom() {
        if (atom) GlobalDeleteAtom(atom);
    }
};
const LinkAtom g_atom;

// Process-wide and unguarded: links live only on the thread of their box.
LONG g_linkCount = 0;
HCURSOR g_linkCursor = nullptr;

constexpr COLORREF kLinkColor = RGB(0, 0, 255);
constexpr COLORREF kVisitedColor = RGB(128, 0, 128);

// MAKEINTATOM turns the atom into the pointer-shaped name that SetPropW, GetPropW and RemovePropW
// accept.
const wchar_t* property_name() {
    return MAKEINTATOM(g_atom.atom);
}

}  // namespace

CHyperLink::~CHyperLink() = default;

void CHyperLink::SetTarget(const wchar_t* target) {
    target_ = target ? target : L"";
}

LONG CHyperLink::LinkCount() {
    return g_linkCount;
}

HCURSOR CHyperLink::LinkCursor() {
    return g_linkCursor;
}

BOOL CHyperLink::Attach(CHyperLink* link, HWND control) {
    HWND parent = GetParent(control);
    // Comparing against ParentProc keeps the parent from being subclassed twice when a second link
    // in the same window attaches. A second install would save ParentProc as its own previous
    // procedure.
    if (parent && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC)) != ParentProc) {
        SetPropW(parent, property_name(), reinterpret_cast<HANDLE>(GetWindowLongPtrW(parent, GWLP_WNDPROC)));
        SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ParentProc));
    }
    // A static control without SS_NOTIFY is transparent to hit testing, so LinkProc would receive
    // no mouse messages.
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | SS_NOTIFY);
    // Only the first attach records a font; it is handed back to the control on WM_DESTROY.
    if (!link->font_) link->font_ = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    // The first attached link loads the shared cursor. For example, a count of 0 loads it and
    // becomes 1, while a count of 1 only rises to 2.
    if (g_linkCount++ == 0) {
        g_linkCursor = LoadCursorW(nullptr, IDC_HAND);
        if (!g_linkCursor) g_linkCursor = LoadCursorW(nullptr, IDC_ARROW);
    }
    // previous_ and the property are in place before the procedure is swapped, because LinkProc
    // needs both from its first message.
    link->previous_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(control, GWLP_WNDPROC));
    SetPropW(control, property_name(), reinterpret_cast<HANDLE>(link));
    SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LinkProc));
    return TRUE;
}

LRESULT CALLBACK CHyperLink::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto previous = reinterpret_cast<WNDPROC>(GetPropW(window, property_name()));
    if (!previous) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_CTLCOLORSTATIC) {
        if (auto* link =
                reinterpret_cast<CHyperLink*>(GetPropW(reinterpret_cast<HWND>(lParam), property_name()))) {
            // The parent's own procedure runs first and picks the brush and colours. The text
            // colour is then replaced: purple once visited, blue otherwise.
            const LRESULT brush = CallWindowProcW(previous, window, message, wParam, lParam);
            SetTextColor(reinterpret_cast<HDC>(wParam), link->visited_ ? kVisitedColor : kLinkColor);
            return brush;
        }
    } else if (message == WM_DESTROY) {
        // The saved procedure is restored first, so the final CallWindowProcW below still reaches
        // it after the property is gone.
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropW(window, property_name());
    }
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

void CHyperLink::DrawFocusFrame(HWND control) const {
    HWND parent = GetParent(control);
    if (!parent) return;
    RECT frame;
    GetWindowRect(control, &frame);
    InflateRect(&frame, 1, 1);
    // Treats the RECT as two POINTs and maps both corners from screen to parent client
    // coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&frame), 2);
    if (HDC dc = GetDC(parent)) {
        DrawFocusRect(dc, &frame);  // drawing it again removes it
        ReleaseDC(parent, dc);
    }
}

// Gives the control a copy of its current font with or without underline;
// the old copy is deleted once the control no longer holds it.
void CHyperLink::SetUnderline(HWND control, bool underline) {
    LOGFONTW face{};
    auto current = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    // A control without a font, or a font whose LOGFONT cannot be read, falls back to
    // DEFAULT_GUI_FONT.
    if (!current || !GetObjectW(current, sizeof face, &face)) {
        if (!GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face)) return;
    }
    face.lfUnderline = underline ? TRUE : FALSE;
    unique_hfont copy(CreateFontIndirectW(&face));
    if (!copy) return;
    // The control switches to the new copy before the previous copy is released by the assignments
    // below.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(copy.get()), FALSE);
    if (underline) {
        underlineFont_ = std::move(copy);
    } else {
        // font_ now names this plain copy, which WM_DESTROY hands back, and plainFont_ keeps it
        // alive.
        font_ = copy.get();
        plainFont_ = std::move(copy);
        underlineFont_.reset();
    }
}

void CHyperLink::Open() {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = texts::kShellOpen;
    info.lpFile = target_.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);  // a failed opening is not reported
    // The colour changes to purple on the next repaint.
    visited_ = TRUE;
}

LRESULT CALLBACK CHyperLink::LinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* link = reinterpret_cast<CHyperLink*>(GetPropW(window, property_name()));
    if (!link) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_SETCURSOR:
            SetCursor(g_linkCursor);
            return TRUE;
        case WM_SETFOCUS:
            link->OnActivate();
            link->DrawFocusFrame(window);
            return 0;
        case WM_KILLFOCUS:
            link->OnDeactivate();
            link->DrawFocusFrame(window);
            return 0;
        // The first move enters hover. Capture keeps mouse messages coming after the pointer
        // leaves, so leaving can be noticed.
        case WM_MOUSEMOVE:
            if (!link->hovering_) {
                link->hovering_ = TRUE;
                link->SetUnderline(window, true);
                InvalidateRect(window, nullptr, FALSE);
                link->OnActivate();
                SetCapture(window);
            } else {
                // Read unsigned: a point left of or above the control is far outside.
                const LONG x = LOWORD(lParam), y = HIWORD(lParam);
                RECT client;
                GetClientRect(window, &client);
                // For example, a pointer at x = -3 reads as 65533, which is not less than
                // client.right. Releasing capture then leads to WM_CAPTURECHANGED, which ends the
                // hover.
                if (x >= client.right || y >= client.bottom) ReleaseCapture();
            }
            break;
        // This also arrives when another window takes the capture, so the hover ends in that case
        // too.
        case WM_CAPTURECHANGED:
            link->hovering_ = FALSE;
            link->OnDeactivate();
            link->SetUnderline(window, false);
            InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_LBUTTONUP:
            link->Open();
            return 0;
        case WM_KEYUP:
            // Only the space bar opens the link; any other key goes on to the previous procedure.
            if (wParam != VK_SPACE) break;
            link->Open();
            return 0;
        case WM_DESTROY: {
            const WNDPROC previous = link->previous_;
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(link->font_), FALSE);
            // The last link to go clears the shared cursor pointer; LinkCursor then reports null.
            if (--g_linkCount == 0) g_linkCursor = nullptr;
            RemovePropW(window, property_name());
            return CallWindowProcW(previous, window, message, wParam, lParam);
        }
    }
    return CallWindowProcW(link->previous_, window, message, wParam, lParam);
}
