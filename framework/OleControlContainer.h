// The ActiveX controls of one window, and the site factory that makes their sites.
//
// An application that wants its own sites (for more host interfaces) installs its
// own COccManager with SetOccManager before any control is created; every
// control of every container then gets its site from that manager.
#pragma once

#include <windows.h>

#include <vector>

class COleControlContainer;
class COleControlSite;

class COccManager {
  public:
    virtual ~COccManager() = default;
    // A new site (one reference, the container's) for a control of pCtrlCont.
    virtual COleControlSite* CreateSite(COleControlContainer* pCtrlCont);
};

// Installs the site factory; null goes back to the framework's own. The manager is
// the caller's and must outlive every container.
void SetOccManager(COccManager* pOccManager);
COccManager* GetOccManager();

// What the window that hosts controls sees of their events.
class CControlEventSink {
  public:
    // One event of control nCtrlID as the control sent it (arguments last first).
    virtual void OnControlEvent(UINT nCtrlID, DISPID dispid, DISPPARAMS* pParams) = 0;

  protected:
    ~CControlEventSink() = default;
};

class COleControlContainer {
  public:
    explicit COleControlContainer(HWND hWnd, CControlEventSink* pEventSink = nullptr);
    ~COleControlContainer();
    COleControlContainer(const COleControlContainer&) = delete;
    COleControlContainer& operator=(const COleControlContainer&) = delete;

    // A control in place at rect (client coordinates) as child window nID, its site
    // made by the installed manager; null when the control cannot be created.
    COleControlSite* CreateControl(REFCLSID clsid, UINT nID, const RECT& rect, DWORD dwStyle);
    COleControlSite* FindSite(UINT nID) const;
    // Closes every control; the window calls this before it is destroyed.
    void DestroyControls();

    // Offers a keyboard message to the control whose window (or a child of it) it is
    // for. True when the control took it: the message loop then drops it.
    bool PreTranslateMessage(MSG* pMsg);

    HWND GetHwnd() const { return m_hWnd; }
    void OnEvent(UINT nCtrlID, DISPID dispid, DISPPARAMS* pParams);

  private:
    HWND m_hWnd;
    CControlEventSink* m_pEventSink;
    std::vector<COleControlSite*> m_sites;
};
