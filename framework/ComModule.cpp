/*
 * Runs the life of a COM server around one object map and one lock count. RegisterClassObjects
 * fills each map entry with a cookie and a class object, and RevokeClassObjects empties it again.
 * After ExitWhenUnlocked, the Unlock that reaches 0, or the idle timer if it finds the count at 0,
 * posts WM_QUIT to the thread that made that call. Registration goes from UpdateServer through the
 * callbacks of the map and then to the type library.
 */
#include "framework/ComModule.h"

#include <new>
#include <string>

#include "framework/Registrar.h"
#include "framework/TypeLib.h"
#include "framework/WinApp.h"

namespace {

CComAppModule* g_pModule = nullptr;

// The program file, or empty when it cannot be had.
std::wstring ProgramPath()
{
    // Running out of memory also gives the empty path, so a caller without a handler of its own,
    // such as GetTypeInfo, returns kNoProgramPath instead of throwing.
    try {
        return GetAppFilePathW();
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

const HRESULT kNoProgramPath = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

} // namespace

CComAppModule* GetComAppModule()
{
    return g_pModule;
}

CComAppModule::CComAppModule(CObjectMapEntry* pObjectMap, int nEntries, const GUID& libid)
    : m_pObjectMap(pObjectMap), m_nEntries(nEntries), m_libid(libid)
{
    g_pModule = this;
}

CComAppModule::~CComAppModule()
{
    if (m_pGIT)
        m_pGIT->Release();
    // If a later instance has taken the pointer over, it must stay reachable.
    if (g_pModule == this)
        g_pModule = nullptr;
}

LONG CComAppModule::Lock()
{
    return InterlockedIncrement(&m_nLockCount);
}

LONG CComAppModule::Unlock()
{
    // Decides by the value the decrement returned, not by reading the count again, so with two
    // locks held on two threads only the call that goes from 1 to 0 posts the exit.
    const LONG n = InterlockedDecrement(&m_nLockCount);
    if (n == 0 && m_bExitWhenUnlocked)
        PostExit();
    return n;
}

LONG CComAppModule::GetLockCount()
{
    return m_nLockCount;
}

HRESULT CComAppModule::GetGITPtr(IGlobalInterfaceTable** ppGIT)
{
    if (!ppGIT)
        return E_POINTER;
    *ppGIT = nullptr;
    // Two threads asking for the first time at once must not both create the table.
    std::lock_guard<std::mutex> hold(m_gitLock);
    if (!m_pGIT) {
        const HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGIT));
        if (FAILED(hr)) {
            // Staying null makes the next call try the creation again.
            m_pGIT = nullptr;
            return hr;
        }
    }
    // The module keeps the reference from the creation until its destructor; this one belongs to
    // the caller.
    m_pGIT->AddRef();
    *ppGIT = m_pGIT;
    return S_OK;
}

HRESULT CComAppModule::AddCommonRGSReplacements(CRegistrar*)
{
    return S_OK;
}

HRESULT CComAppModule::RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags)
{
    for (int i = 0; i < m_nEntries; ++i) {
        CObjectMapEntry& e = m_pObjectMap[i];
        // A cookie other than 0 marks an entry as registered. After a failure part way, the
        // earlier entries keep their cookies, so a repeated call goes on with the rest and
        // RevokeClassObjects can still undo them.
        if (e.dwRegister)
            continue;
        IUnknown* pUnk = nullptr;
        HRESULT hr = e.pfnGetClassObject(IID_IUnknown, reinterpret_cast<void**>(&pUnk));
        if (FAILED(hr))
            return hr;
        DWORD dwRegister = 0;
        hr = CoRegisterClassObject(*e.pclsid, pUnk, dwClsContext, dwFlags, &dwRegister);
        if (FAILED(hr)) {
            // The entry has not taken the reference yet, so it is given back here.
            pUnk->Release();
            return hr;
        }
        e.dwRegister = dwRegister;
        e.pClassObject = pUnk;
    }
    return S_OK;
}

HRESULT CComAppModule::RevokeClassObjects()
{
    for (int i = 0; i < m_nEntries; ++i) {
        CObjectMapEntry& e = m_pObjectMap[i];
        if (!e.dwRegister)
            continue;
        // A failure leaves this entry's cookie and reference in place, so the call can be
        // repeated; entries already revoked are then skipped.
        const HRESULT hr = CoRevokeClassObject(e.dwRegister);
        if (FAILED(hr))
            return hr;
        e.dwRegister = 0;
        if (IUnknown* pUnk = e.pClassObject) {
            // Cleared before the release, so the map never points to an object that may just have
            // been destroyed.
            e.pClassObject = nullptr;
            pUnk->Release();
        }
    }
    return S_OK;
}

HRESULT CComAppModule::UpdateRegistryFromResource(UINT nId, BOOL bRegister, const CRegReplacement* pEntries,
                                                  int nEntries)
{
    try {
        const std::wstring path = ProgramPath();
        if (path.empty())
            return kNoProgramPath;
        // The replacements land inside the script's quoted texts.
        const std::wstring raw = RegistrarQuoted(path);
        CRegistrar registrar;
        registrar.AddReplacement(L"Module", (L"\"" + raw + L"\"").c_str());
        registrar.AddReplacement(L"Module_Raw", raw.c_str());
        for (int i = 0; i < nEntries; ++i)
            registrar.AddReplacement(pEntries[i].pszName, pEntries[i].pszValue);
        HRESULT hr = AddCommonRGSReplacements(&registrar);
        if (FAILED(hr))
            return hr;
        const HMODULE hModule = GetModuleHandleW(nullptr);
        return bRegister ? registrar.ResourceRegister(hModule, nId, L"REGISTRY")
                         : registrar.ResourceUnregister(hModule, nId, L"REGISTRY");
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CComAppModule::RegisterServer(BOOL bRegTypeLib)
{
    return UpdateServer(TRUE, bRegTypeLib);
}

HRESULT CComAppModule::UnregisterServer(BOOL bUnRegTypeLib)
{
    return UpdateServer(FALSE, bUnRegTypeLib);
}

// Serves both directions. Classes updated before a failure are not rolled back, and the type
// library's result counts only when all classes succeeded.
HRESULT CComAppModule::UpdateServer(BOOL bRegister, BOOL bTypeLib)
{
    HRESULT hrFirst = S_OK;
    for (int i = 0; i < m_nEntries; ++i) {
        const HRESULT hr = m_pObjectMap[i].pfnUpdateRegistry(bRegister);
        if (FAILED(hr)) {
            hrFirst = hr;
            break;
        }
    }
    if (bTypeLib) {
        const std::wstring path = ProgramPath();
        const HRESULT hr = path.empty() ? kNoProgramPath
                           : bRegister  ? RegisterTypeLibForAllUsers(path.c_str())
                                        : UnregisterTypeLibForAllUsers(path.c_str());
        if (SUCCEEDED(hrFirst))
            hrFirst = hr;
    }
    return hrFirst;
}

HRESULT CComAppModule::GetTypeInfo(REFGUID guid, ITypeInfo** ppTypeInfo)
{
    if (!ppTypeInfo)
        return E_POINTER;
    *ppTypeInfo = nullptr;
    const std::wstring path = ProgramPath();
    return path.empty() ? kNoProgramPath : LoadTypeInfoFromFile(path.c_str(), m_libid, guid, ppTypeInfo);
}

void CComAppModule::ExitWhenUnlocked(DWORD dwIdleMs)
{
    // Stored before the flag is set: a thread that sees the flag in Unlock posts to this id at
    // once.
    m_dwServerThreadId = GetCurrentThreadId();
    InterlockedExchange(&m_bExitWhenUnlocked, TRUE);
    // COM brings the first client's request right after the class objects are there; a
    // start that no client asked for (or whose client gave up) must not stay for ever.
    SetTimer(nullptr, 0, dwIdleMs, &CComAppModule::IdleTimerProc);
}

void CALLBACK CComAppModule::IdleTimerProc(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    // A timer without a window repeats until it is killed; this makes it fire once. It is called
    // from the message loop, so it needs the loop running.
    KillTimer(nullptr, idEvent);
    if (CComAppModule* pModule = GetComAppModule()) {
        // With a lock still held, the end is left to the last Unlock.
        if (pModule->GetLockCount() == 0)
            pModule->PostExit();
    }
}

void CComAppModule::PostExit()
{
    // The last Unlock may come on another thread, where PostQuitMessage would end the wrong loop.
    PostThreadMessageW(m_dwServerThreadId, WM_QUIT, 0, 0);
}
