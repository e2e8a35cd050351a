#include "shell/QAVModule.h"

// The protocol class and its registry scripts are not part of the program yet: with an
// empty object map there is nothing to register, and every step succeeds.
HRESULT CQAVModule::RegisterClassObjects(DWORD, DWORD)
{
    return S_OK;
}

HRESULT CQAVModule::RevokeClassObjects()
{
    return S_OK;
}

HRESULT CQAVModule::UpdateRegistryAppId(BOOL)
{
    return S_OK;
}

HRESULT CQAVModule::RegisterServer(BOOL)
{
    return S_OK;
}

HRESULT CQAVModule::UnregisterServer(BOOL)
{
    return S_OK;
}
