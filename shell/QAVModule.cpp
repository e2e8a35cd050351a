/*
 * Describes the program's COM class to the module base and supplies the registry scripts with the
 * application id. The base constructor receives the object map and the type library id, and
 * registration runs through the functions named in the map.
 */
#include "shell/QAVModule.h"

#include "framework/ClassFactory.h"
#include "framework/Registrar.h"
#include "res/QAV.h"
#include "res/Resource.h"
#include "shell/QAVProtocol.h"

namespace {

// The constructor passes the count taken from this array, so there is no closing null row.
CObjectMapEntry g_objectMap[] = {
    {&CLSID_QAVProtocol, &CQAVProtocol::UpdateRegistry, &CComClassFactory<CQAVProtocol>::GetClassObject, 0,
     nullptr},
};

} // namespace

const wchar_t* const CQAVModule::m_pszAppId = L"{AF292A48-E8B6-40F3-A619-DD6BC988C08A}";

CQAVModule::CQAVModule() : CComAppModule(g_objectMap, ARRAYSIZE(g_objectMap), LIBID_QAVLib) {}

HRESULT CQAVModule::UpdateRegistryAppId(BOOL bRegister)
{
    const CRegReplacement entries[] = {{L"APPID", m_pszAppId}};
    return UpdateRegistryFromResource(IDR_QAV, bRegister, entries, ARRAYSIZE(entries));
}

HRESULT CQAVModule::AddCommonRGSReplacements(CRegistrar* pRegistrar)
{
    if (!pRegistrar)
        return E_POINTER;
    try {
        pRegistrar->AddReplacement(L"APPID", L"");
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
