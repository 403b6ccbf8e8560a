#pragma once
// Turns a static text control into a link: blue text (purple once visited),
// hand cursor, underline while the pointer is over it, focus rectangle, and
// "open" through the shell on a click or the space bar. Both the control and
// its parent are subclassed; the object is found through a window property.
// All calls run on the thread that owns the control.
#include <windows.h>

#include <string>

#include "unique_handle.h"

class CHyperLink {
public:
    CHyperLink() = default;
    CHyperLink(const CHyperLink&) = delete;  // its address lives in a window property
    CHyperLink& operator=(const CHyperLink&) = delete;
    virtual ~CHyperLink();
    // Called when the link becomes active (pointer or focus) and inactive again.
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}

    // What is opened; set before attaching.
    void SetTarget(const wchar_t* target);
    const std::wstring& Target() const { return target_; }
    bool Visited() const { return visited_ != FALSE; }
    bool Hovering() const { return hovering_ != FALSE; }

    // Subclasses control (and, once, its parent). The object must outlive
    // the control; it detaches itself when the control is destroyed.
    static BOOL Attach(CHyperLink* link, HWND control);

    // Process-wide: attached links, and the link cursor (null without links).
    static LONG LinkCount();
    static HCURSOR LinkCursor();

private:
    static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK LinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void DrawFocusFrame(HWND control) const;
    void SetUnderline(HWND control, bool underline);
    void Open();

    std::wstring target_;
    BOOL hovering_ = FALSE;
    BOOL visited_ = FALSE;
    HFONT font_ = nullptr;  // the control's plain font, given back when it is destroyed
    WNDPROC previous_ = nullptr;
    unique_hfont plainFont_;      // fonts made here; the control may still hold one
    unique_hfont underlineFont_;  // until it is destroyed
};
