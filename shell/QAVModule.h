// The program's COM module: its class object, registry scripts and type library. The
// application registers the class object at every start and answers the registration
// switches through it.
#pragma once

#include <windows.h>

class CQAVModule {
  public:
    // Class objects of the object map, for the context and registration flags.
    HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
    HRESULT RevokeClassObjects();

    // The AppID entries.
    HRESULT UpdateRegistryAppId(BOOL bRegister);
    // The class entries and (when asked) the type library.
    HRESULT RegisterServer(BOOL bRegTypeLib);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib);
};

extern CQAVModule _AtlModule;
