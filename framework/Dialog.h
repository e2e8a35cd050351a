// The framework's dialog: a dialog resource of the program's module, run modally
// (DoModal) or modeless (Create), whose messages reach WindowProc. A derived dialog
// overrides WindowProc as its message map: it handles what it knows and hands the rest
// to the base, which routes WM_INITDIALOG, OK, Cancel and WM_CLOSE. What nobody handles
// gets the system's default dialog handling. No exception leaves the dialog procedure.
#pragma once

#include <windows.h>

#include "framework/Wnd.h"

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT nIDTemplate, HWND hParent = nullptr)
        : m_nIDTemplate(nIDTemplate), m_hParent(hParent)
    {
    }
    ~CDialog() override;

    // Runs the dialog until EndDialog; returns its result, or -1 when the window could
    // not be created.
    INT_PTR DoModal();
    // Creates the window and returns at once; EndDialog destroys it.
    bool Create();
    void EndDialog(int nResult);

    // Centres the window on the work area of its monitor.
    void CenterWindow();

  protected:
    // True: the system sets the focus.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // One message; true when handled, with its result in lResult.
    virtual bool WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

  private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    UINT m_nIDTemplate;
    HWND m_hParent;
    bool m_bModal = false;
};
