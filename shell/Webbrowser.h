// The window wrapper of the WebBrowser control: creation in a container, and the two
// members of the control the program uses, Navigate2 and Document, reached through
// the generic automation call of the control.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "framework/ComPtr.h"
#include "framework/Wnd.h"

class COleControlContainer;
class COleControlSite;

class CWebbrowser : public CWnd {
  public:
    static const DISPID kNavigate2DispId = 500;
    static const DISPID kDocumentDispId = 203;

    // {8856F961-340A-11D0-A96B-00C04FD705A2}
    static const CLSID& GetClsid();

    CWebbrowser() = default;
    ~CWebbrowser() override = default;

    // The control at rect (client coordinates of the container's window) as child nID,
    // with no persisted state and no licence key. The class name and the creation
    // context are not used.
    virtual bool Create(const char* pszClassName, const char* pszWindowName, DWORD dwStyle, const RECT& rect,
                        COleControlContainer* pContainer, UINT nID, void* pContext = nullptr);
    // Forgets the control; its container closes it.
    void Detach();

    HRESULT Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                      VARIANT* Headers);
    // The current document; null while there is none.
    CComPtr<IDispatch> GetDocument() const;

    bool SetWindowPos(HWND hWndAfter, int x, int y, int cx, int cy, UINT nFlags);
    COleControlSite* GetControlSite() const { return m_pCtrlSite; }

  private:
    COleControlSite* m_pCtrlSite = nullptr;
};
