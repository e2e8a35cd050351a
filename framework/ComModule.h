// The COM module of a program that is also a local COM server: the lock count that keeps
// a server's process up, the process's global interface table, the object map with the
// class objects it registers, and the registration of the map's classes and of the type
// library the program carries. One instance per process.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <mutex>

class CRegistrar;

// One class of the object map.
struct CObjectMapEntry {
    const CLSID* pclsid;
    // Runs the class's registry script: register (TRUE) or unregister (FALSE).
    HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
    // A new class object, with a reference for the caller.
    HRESULT (*pfnGetClassObject)(REFIID riid, void** ppv);
    // While the class object is registered: its cookie and the module's reference to it.
    DWORD dwRegister;
    IUnknown* pClassObject;
};

// One %name% replacement of a registry script.
struct CRegReplacement {
    const wchar_t* pszName;
    const wchar_t* pszValue;
};

class CComAppModule {
  public:
    CComAppModule(CObjectMapEntry* pObjectMap, int nEntries, const GUID& libid);
    virtual ~CComAppModule();
    CComAppModule(const CComAppModule&) = delete;
    CComAppModule& operator=(const CComAppModule&) = delete;

    // The process stays up while the count is above 0 (see ExitWhenUnlocked).
    virtual LONG Lock();
    virtual LONG Unlock();
    virtual LONG GetLockCount();
    // The process's global interface table, made on first use and kept; the caller gets a
    // reference of its own.
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT);
    // Replacements every script gets after its own (which therefore win).
    virtual HRESULT AddCommonRGSReplacements(CRegistrar* pRegistrar);

    // Every entry in order; stops at the first failure.
    HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
    // Every entry that holds a cookie; stops at the first failure.
    HRESULT RevokeClassObjects();

    // Runs the program's REGISTRY resource nId in the machine's classes key, with the
    // replacements "Module" (the program's path in double quotes) and "Module_Raw" (the
    // path), then the entries given, then the common ones.
    HRESULT UpdateRegistryFromResource(UINT nId, BOOL bRegister, const CRegReplacement* pEntries = nullptr,
                                       int nEntries = 0);
    // The classes of the object map, then the type library. A failing class stops the
    // classes, not the type library; the first failure is returned.
    HRESULT RegisterServer(BOOL bRegTypeLib);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib);

    // The type information of an interface of the program's own type library.
    HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** ppTypeInfo);

    // For a start as a COM server, on the thread that runs the message loop: the loop
    // ends once the last lock is gone, or after dwIdleMs when no client came at all. In
    // any other start an object released by an outside client ends nothing.
    void ExitWhenUnlocked(DWORD dwIdleMs);

  private:
    HRESULT UpdateServer(BOOL bRegister, BOOL bTypeLib);
    static void CALLBACK IdleTimerProc(HWND, UINT, UINT_PTR idEvent, DWORD);
    void PostExit();

    CObjectMapEntry* const m_pObjectMap;
    const int m_nEntries;
    const GUID m_libid;
    volatile LONG m_nLockCount = 0;
    volatile LONG m_bExitWhenUnlocked = FALSE;
    DWORD m_dwServerThreadId = 0;
    std::mutex m_gitLock;
    IGlobalInterfaceTable* m_pGIT = nullptr;
};

// The module of the process; null before it is built and after it is gone.
CComAppModule* GetComAppModule();
