#include "framework/TypeLib.h"

#include "framework/ComPtr.h"
#include "framework/RegKey.h"

namespace {

// The library of the file and its attributes.
HRESULT LoadFromFile(const wchar_t* pszPath, CComPtr<ITypeLib>& spLib, TLIBATTR& attr)
{
    if (!pszPath || !*pszPath)
        return E_INVALIDARG;
    // REGKIND_NONE: loading alone must not register anything.
    HRESULT hr = LoadTypeLibEx(pszPath, REGKIND_NONE, spLib.Receive());
    TLIBATTR* pAttr = nullptr;
    if (FAILED(hr) || FAILED(hr = spLib->GetLibAttr(&pAttr)))
        return hr;
    attr = *pAttr;
    spLib->ReleaseTLibAttr(pAttr);
    return S_OK;
}

// RegisterTypeLib and UnRegisterTypeLib write to HKEY_CLASSES_ROOT, which sends a write
// to the user's own classes where the key is there already; pointed at the machine's
// classes key for the call, they serve every user.
template <class Fn> HRESULT InMachineClasses(Fn fn)
{
    CRegKey key;
    const LONG rc = OpenMachineClassesRoot(key, KEY_READ | KEY_WRITE);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    CClassesRootOverride redirect(key);
    if (redirect.Result() != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(redirect.Result());
    return fn();
}

} // namespace

HRESULT RegisterTypeLibForAllUsers(const wchar_t* pszPath)
{
    CComPtr<ITypeLib> spLib;
    TLIBATTR attr;
    const HRESULT hr = LoadFromFile(pszPath, spLib, attr);
    if (FAILED(hr))
        return hr;
    return InMachineClasses([&] { return RegisterTypeLib(spLib, const_cast<wchar_t*>(pszPath), nullptr); });
}

HRESULT UnregisterTypeLibForAllUsers(const wchar_t* pszPath)
{
    CComPtr<ITypeLib> spLib;
    TLIBATTR attr;
    const HRESULT hr = LoadFromFile(pszPath, spLib, attr);
    if (FAILED(hr))
        return hr;
    return InMachineClasses([&] {
        return UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
    });
}

HRESULT LoadTypeInfoFromFile(const wchar_t* pszPath, REFGUID libid, REFGUID guid, ITypeInfo** ppTypeInfo)
{
    if (!ppTypeInfo)
        return E_POINTER;
    *ppTypeInfo = nullptr;
    CComPtr<ITypeLib> spLib;
    TLIBATTR attr;
    const HRESULT hr = LoadFromFile(pszPath, spLib, attr);
    if (FAILED(hr))
        return hr;
    if (!IsEqualGUID(attr.guid, libid))
        return TYPE_E_LIBNOTREGISTERED;
    return spLib->GetTypeInfoOfGuid(guid, ppTypeInfo);
}
