// The box's icon: which one, loading it at a size, painting it, and loading
// it again when the window moves to a monitor of another DPI.
#include "dialog_template.h"

// Each 24 DPI step above 96 adds 8 pixels to 32, up to 64; 150 DPI falls in the 144 step and gets
// 48.
int icon_size_for(int dpi) {
    if (dpi >= 192) return 64;
    if (dpi >= 168) return 56;
    if (dpi >= 144) return 48;
    if (dpi >= 120) return 40;
    return 32;
}

// The record's icon id wins over its icon name, which wins over the style's icon bits; those name
// system icons, so the module is cleared. With none of them the name fields stay empty and no icon
// is kept.
void CXDialogTemplate::ChooseIcon(int size) {
    iconModule_ = params_.iconModule ? params_.iconModule : GetModuleHandleW(nullptr);
    if (params_.iconId) {
        iconResource_ = MAKEINTRESOURCEW(params_.iconId);
    } else if (params_.iconName[0]) {
        iconName_ = record_field(params_.iconName);
    } else if (style_ & MB_ICONMASK) {
        iconModule_ = nullptr;
        // Any other icon value, MB_ICONWARNING among them, shows the exclamation icon.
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
    HICON loaded = LoadIconAt(size, shared);
    KeepIcon(loaded, shared);
}

// The first load is unshared at exactly size; only a system icon (null module) that fails this is
// retried shared, which is the one case shared reports.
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

// The reset destroys the icon owned until now.
void CXDialogTemplate::KeepIcon(HICON icon, bool shared) {
    ownedIcon_.reset(shared ? nullptr : icon);
    icon_ = icon;
}

LRESULT CALLBACK CXDialogTemplate::IconProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Until the dialog's DWLP_USER holds the box, painting draws nothing.
    auto* box = reinterpret_cast<CXDialogTemplate*>(GetWindowLongPtrW(GetParent(window), DWLP_USER));
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (box && box->icon_) {
            int width = 0, height = 0;
            ICONINFO info{};
            if (GetIconInfo(box->icon_, &info)) {
                const unique_hbitmap color(info.hbmColor), mask(info.hbmMask);
                BITMAP bitmap{};
                if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap)) {
                    width = bitmap.bmWidth;
                    // A monochrome icon's mask stacks two halves, so a 32 by 64 mask is a 32 by 32
                    // icon.
                    height = info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
                }
            }
            // Without a size, DrawIcon uses the system icon size.
            if (width > 0)
                DrawIconEx(dc, 0, 0, box->icon_, width, height, 0, nullptr, DI_NORMAL);
            else
                DrawIcon(dc, 0, 0, box->icon_);
        }
        EndPaint(window, &paint);
        return 0;
    }
    // The static's own clean-up still runs; everything else is ignored.
    if (message == WM_NCDESTROY && box && box->iconPrevious_)
        return CallWindowProcW(box->iconPrevious_, window, message, wParam, lParam);
    return 0;
}

// A failed load keeps the icon shown; a new one is repainted once the dialog exists.
void CXDialogTemplate::ReloadIcon(int size) {
    bool shared = false;
    HICON icon = LoadIconAt(size, shared);
    if (!icon) return;  // keep the one shown
    KeepIcon(icon, shared);
    if (window_)
        if (HWND control = GetDlgItem(window_, kIdBoxIcon)) InvalidateRect(control, nullptr, TRUE);
}
