// The application's site factory: every control it hosts, the browser included, gets
// a site with the document-host interfaces.
#pragma once

#include "framework/OleControlContainer.h"

class CQAVCustomOccManager : public COccManager {
  public:
    ~CQAVCustomOccManager() override = default;
    COleControlSite* CreateSite(COleControlContainer* pCtrlCont) override;

    // What the sites made from now on hand out as window.external (may be null).
    void SetExternal(IDispatch* pExternal) { m_pExternal = pExternal; }

  private:
    IDispatch* m_pExternal = nullptr;
};
