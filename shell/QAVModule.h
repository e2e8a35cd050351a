// The program's COM module: its one class, "QAV.QAVProtocol", the application id with
// its registry script (REGISTRY 103), and the type library. The application registers
// the class object at every start and answers the registration switches through it.
#pragma once

#include <windows.h>

#include "framework/ComModule.h"

class CQAVModule : public CComAppModule {
  public:
    CQAVModule();

    // Script 103 with "APPID" = the application id.
    HRESULT UpdateRegistryAppId(BOOL bRegister);
    // "APPID" empty, for the scripts that do not give it themselves.
    HRESULT AddCommonRGSReplacements(CRegistrar* pRegistrar) override;

    static const wchar_t* const m_pszAppId;
};

extern CQAVModule _AtlModule;
