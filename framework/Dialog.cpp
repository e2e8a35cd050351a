/*
 * Ties a dialog window to its C++ object and turns the system's callbacks into virtual calls.
 * DoModal and Create pass the object as the creation parameter, DialogProc stores it in the window
 * at WM_INITDIALOG, and later messages find it there. m_bModal, set before creation, decides how
 * EndDialog closes the window.
 */
#include "framework/Dialog.h"

// The derived part is already gone here, so messages sent by DestroyWindow reach
// CDialog::WindowProc, not an override.
CDialog::~CDialog()
{
    // A modeless dialog that outlives its object would call into freed memory.
    if (m_hWnd && !m_bModal)
        DestroyWindow(m_hWnd);
}

INT_PTR CDialog::DoModal()
{
    // Set before the call because OnInitDialog runs inside it and may already call EndDialog,
    // which reads the flag.
    m_bModal = true;
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate), m_hParent, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

bool CDialog::Create()
{
    m_bModal = false;
    return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate), m_hParent,
                              DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

void CDialog::EndDialog(int nResult)
{
    if (!m_hWnd)
        return;
    if (m_bModal)
        ::EndDialog(m_hWnd, nResult);
    else
        DestroyWindow(m_hWnd);
}

void CDialog::CenterWindow()
{
    RECT rc;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &rc))
        return;
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoA(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi))
        return;
    const RECT& area = mi.rcWork;
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    // A 400 pixel wide window on a work area from 0 to 1920 gets x = (1920 - 400) / 2 = 760.
    const int x = area.left + (area.right - area.left - cx) / 2;
    const int y = area.top + (area.bottom - area.top - cy) / 2;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CDialog::WindowProc(UINT uMsg, WPARAM wParam, LPARAM, LRESULT& lResult)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        lResult = OnInitDialog();
        return true;
    case WM_COMMAND:
        // BN_CLICKED is 0, so the commands that the dialog manager sends for Enter and Esc pass
        // this test as well.
        if (HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == IDOK) {
                OnOK();
                return true;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                OnCancel();
                return true;
            }
        }
        return false;
    case WM_CLOSE:
        OnCancel();
        return true;
    default:
        return false;
    }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CDialog* self = nullptr;
    if (uMsg == WM_INITDIALOG) {
        self = reinterpret_cast<CDialog*>(lParam);
        self->m_hWnd = hWnd;
        SetWindowLongPtrA(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hWnd, DWLP_USER));
    }
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no stored object and get
    // default handling.
    if (!self)
        return FALSE;

    LRESULT lResult = 0;
    bool bHandled = false;
    try {
        bHandled = self->WindowProc(uMsg, wParam, lParam, lResult);
    } catch (...) {
        bHandled = false;
    }
    // WM_NCDESTROY is the window's last message. The link is cut after WindowProc, so handlers
    // still see m_hWnd, and the object must outlive that call.
    if (uMsg == WM_NCDESTROY) {
        SetWindowLongPtrA(hWnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
    }
    if (!bHandled)
        return FALSE;
    switch (uMsg) {
    // These answer through the procedure's own result, not DWLP_MSGRESULT.
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return static_cast<INT_PTR>(lResult);
    default:
        // Stored last, since a nested message handled during WindowProc would overwrite the slot.
        SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, lResult);
        return TRUE;
    }
}
