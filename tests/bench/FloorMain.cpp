// The floor of the start benchmark: the least that any program of this kind does before
// its window is on screen. It starts OLE, creates the WebBrowser object and shows an
// empty dialog of the main window's size; it ends when the dialog is closed. It uses
// nothing of the program, so the figure is the platform's own.
#include <windows.h>
#include <exdisp.h>
#include <ole2.h>

#include <cstring>

namespace {

// A dialog template in memory: no resource, no control.
struct CEmptyTemplate {
    DLGTEMPLATE dlg;
    WORD menu;
    WORD windowClass;
    WCHAR title[6];
};

INT_PTR CALLBACK FloorDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM)
{
    if (uMsg == WM_INITDIALOG)
        return TRUE;
    if (uMsg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(hDlg, 0);
        return TRUE;
    }
    if (uMsg == WM_CLOSE) {
        EndDialog(hDlg, 0);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    if (FAILED(OleInitialize(nullptr)))
        return 1;
    IOleObject* pBrowser = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                        reinterpret_cast<void**>(&pBrowser));

    CEmptyTemplate tmpl;
    std::memset(&tmpl, 0, sizeof(tmpl));
    // The main window's look and size (469 by 303 dialog units).
    tmpl.dlg.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE | DS_MODALFRAME | DS_CENTER;
    tmpl.dlg.dwExtendedStyle = WS_EX_APPWINDOW;
    tmpl.dlg.cx = 469;
    tmpl.dlg.cy = 303;
    std::memcpy(tmpl.title, L"Floor", sizeof(L"Floor"));
    DialogBoxIndirectParamW(hInstance, &tmpl.dlg, nullptr, FloorDialogProc, 0);

    if (pBrowser)
        pBrowser->Release();
    OleUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
