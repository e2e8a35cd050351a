// The class object of an object-map entry: makes a new T for each request. T starts
// with a reference count of 0 and takes a lock of the module for as long as it lives;
// the class object itself holds no lock (COM holds it while it is registered), so a
// server ends when its last object goes. No exception leaves these methods.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "framework/ComModule.h"

template <class T> class CComClassFactory : public IClassFactory {
  public:
    // For CObjectMapEntry::pfnGetClassObject.
    static HRESULT GetClassObject(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return QueryNew(new (std::nothrow) CComClassFactory, riid, ppv);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        try {
            return QueryNew(new (std::nothrow) T, riid, ppv);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        CComAppModule* pModule = GetComAppModule();
        if (!pModule)
            return E_UNEXPECTED;
        if (fLock)
            pModule->Lock();
        else
            pModule->Unlock();
        return S_OK;
    }

  private:
    // A new object's interface for the caller; the object goes again when it has none.
    template <class O> static HRESULT QueryNew(O* p, REFIID riid, void** ppv)
    {
        if (!p)
            return E_OUTOFMEMORY;
        p->AddRef();
        const HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }

    CComClassFactory() = default;
    virtual ~CComClassFactory() = default;

    volatile LONG m_cRef = 0;
};
